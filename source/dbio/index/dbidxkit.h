// The index kit: all that the loaders and the maintenance operations need of column indexes.
#pragma once

#include "index/frame/frame_text.h"
#include "index/handle/index_cache.h"
#include "index/handle/index_handle.h"
#include "index/handle/index_keys.h"
#include "index/handle/weight_tables.h"
#include "index/postings/position_codec.h"
#include "index/postings/postings_frame.h"
#include "index/search/feature_codes.h"
#include "index/upkeep/index_files.h"
#include "index/upkeep/optimization.h"
#include "index/upkeep/validation.h"
