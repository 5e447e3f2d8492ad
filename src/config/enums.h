#pragma once
// The fixed choices stored in the configuration file, in their declaration order.
#include <cstdint>

namespace vm {

enum class Provider : uint8_t { Direct, Cloud };
enum class RequestMode : uint8_t { Request, Browser };
enum class TargetInputMode : uint8_t { Auto, LinkOrId, Title };
enum class TitleMatchMode : uint8_t { SmartFuzzy, Contains, Exact };
enum class SortOrder : uint8_t { Relevance, UploadDate, ViewCount, Rating };
enum class UploadFilter : uint8_t { AnyTime, LastHour, Today, ThisWeek, ThisMonth, ThisYear };
enum class QaSource : uint8_t { Youtube, Google };
enum class ScheduleKind : uint8_t { RankCheck, QaOnly };

}  // namespace vm
