// The clip library in one include: the recordings of a span of days, the index
// cache, the plan of a clip, its bytes and their writing.
#pragma once

#include "clip/ClipBytes.h"
#include "clip/ClipPlan.h"
#include "clip/ClipWriter.h"
#include "clip/FolderFiles.h"
#include "clip/IndexCache.h"
#include "clip/Mp3Frames.h"
#include "clip/RecordedDays.h"
