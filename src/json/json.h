#pragma once
// The JSON layer: tokenised reading with serde_json-worded errors, typed records driven by
// field tables, and the pretty and compact writers. See codec.h for declaring a record.
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
