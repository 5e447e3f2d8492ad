#pragma once
// The fixed choices stored in the configuration file, in their declaration order.
//
// Each is stored by its name as a JSON string; reading also takes the object form
// {"Name": null}. Names are compared byte for byte. Provider also reads "Scrapeless"
// and "Scrappey" as Cloud (written back as "Cloud").
// Unknown names fail with "unknown variant `x`, expected `A` or `B`" (or "one of ...").
// With this header included, the members of these types read and write by themselves
// through vm::json::Codec.
#include <cstdint>
#include <string_view>

#include "json/codec.h"
#include "platform/result.h"

namespace vm {

enum class Provider : uint8_t { Direct, Cloud };
enum class RequestMode : uint8_t { Request, Browser };
enum class TargetInputMode : uint8_t { Auto, LinkOrId, Title };
enum class TitleMatchMode : uint8_t { SmartFuzzy, Contains, Exact };
enum class SortOrder : uint8_t { Relevance, UploadDate, ViewCount, Rating };
enum class UploadFilter : uint8_t { AnyTime, LastHour, Today, ThisWeek, ThisMonth, ThisYear };
enum class QaSource : uint8_t { Youtube, Google };
enum class ScheduleKind : uint8_t { RankCheck, QaOnly };

// Stored names ("Direct", "youtube", ...).
std::string_view to_string(Provider v);
std::string_view to_string(RequestMode v);
std::string_view to_string(TargetInputMode v);
std::string_view to_string(TitleMatchMode v);
std::string_view to_string(SortOrder v);
std::string_view to_string(UploadFilter v);
std::string_view to_string(QaSource v);
std::string_view to_string(ScheduleKind v);

// The variant whose stored (or extra) name equals `name` exactly, else the
// "unknown variant ..." text (without a position).
Result<Provider> match_provider_name(std::string_view name);
Result<RequestMode> match_request_mode_name(std::string_view name);
Result<TargetInputMode> match_target_input_mode_name(std::string_view name);
Result<TitleMatchMode> match_title_match_mode_name(std::string_view name);
Result<SortOrder> match_sort_order_name(std::string_view name);
Result<UploadFilter> match_upload_filter_name(std::string_view name);
Result<QaSource> match_qa_source_name(std::string_view name);
Result<ScheduleKind> match_schedule_kind_name(std::string_view name);

}  // namespace vm

#define VM_STORED_ENUM(E, matcher)                                                \
  template <>                                                                     \
  struct vm::json::EnumTraits<vm::E> {                                            \
    static std::string_view name(vm::E v) { return vm::to_string(v); }           \
    static vm::Result<vm::E> match(std::string_view s) { return vm::matcher(s); } \
  };
VM_STORED_ENUM(Provider, match_provider_name)
VM_STORED_ENUM(RequestMode, match_request_mode_name)
VM_STORED_ENUM(TargetInputMode, match_target_input_mode_name)
VM_STORED_ENUM(TitleMatchMode, match_title_match_mode_name)
VM_STORED_ENUM(SortOrder, match_sort_order_name)
VM_STORED_ENUM(UploadFilter, match_upload_filter_name)
VM_STORED_ENUM(QaSource, match_qa_source_name)
VM_STORED_ENUM(ScheduleKind, match_schedule_kind_name)
#undef VM_STORED_ENUM
