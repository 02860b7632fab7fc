#pragma once
// Everything of the core library in one include.
#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "qel_core/Logging.h"
#include "qel_core/Matrices.h"
#include "qel_core/Regions.h"
#include "qel_core/ThreadID.h"
#include "qel_core/Vectors.h"
#include "qel_core/YOLGetAddress.h"
