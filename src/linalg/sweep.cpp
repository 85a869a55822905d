#include "core/matrix.h"
