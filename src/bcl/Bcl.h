// The BCL module in one include: the units' messages, BCL lines, the store sequence and BCL text.
#pragma once

#include "BcFrame.h"
#include "BclLine.h"
#include "BclText.h"
#include "StoreSequence.h"
