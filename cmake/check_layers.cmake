# The layers of src/, checked by their includes (run as a test:
# cmake -DTORVEX_SOURCE_DIR=... -P check_layers.cmake): the library's folders
# include neither the screens nor the R glue nor R's headers, and the screens
# include neither the glue nor R's headers. Only the glue calls the screens
# and R.
set(library_folders core engine elementwise shape linalg gee)
set(problems "")
function(check_folder folder pattern what)
  file(GLOB_RECURSE sources "${TORVEX_SOURCE_DIR}/src/${folder}/*.cpp"
       "${TORVEX_SOURCE_DIR}/src/${folder}/*.h")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH name "${TORVEX_SOURCE_DIR}" "${source}")
      list(APPEND problems "${name} includes ${what}: ${line}")
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()
set(r_headers "^[ \t]*#[ \t]*include[ \t]*[<\"](R\\.h|Rinternals\\.h|Rdefines\\.h|Rmath\\.h|R_ext/)")
foreach(folder IN LISTS library_folders)
  check_folder(${folder} "^[ \t]*#[ \t]*include[ \t]*\"(screen|glue)/"
               "a screen or glue header")
  check_folder(${folder} "${r_headers}" "an R header")
endforeach()
check_folder(screen "^[ \t]*#[ \t]*include[ \t]*\"glue/" "a glue header")
check_folder(screen "${r_headers}" "an R header")
if(problems)
  list(JOIN problems "\n" problems)
  message(FATAL_ERROR "layers crossed:\n${problems}")
endif()
