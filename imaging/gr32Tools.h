// The image operations, in one include.
#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/ColourOps.h"
#include "imaging/Drawing.h"
#include "imaging/Geometry.h"
