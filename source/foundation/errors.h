// The engine's error codes are those of the public <qmvkernel/errors.h>, which also says what each means; those of the
// support library are in <zunkit/error.h>, which it includes. This header gives the layers both under one name.
#pragma once

#include <qmvkernel/errors.h>
