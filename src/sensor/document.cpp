/*
 * Turns a response body into a record whose members can be walked one by one. The body is widened
 * to UTF-8 and parsed once in Read(), which locates the "data" object and the record and keeps
 * handles to both beside the tree. Names and string values are narrowed back to the code page only
 * as they are handed out.
 */
#include "sensor/document.h"

#include <utility>

#include "base/failure.h"
#include "platform/code_page.h"

namespace brumalog::sensor {

RecordMember::RecordMember(json::Value value, std::string key)
    : value_(value), key_(std::move(key)), kind_(KindCode(value.kind())) {}

std::string RecordMember::ReadString() const {
  return platform::NarrowFromUtf8(value_.ReadString());
}

double RecordMember::ReadFloat() const { return value_.ReadFloat(); }

int32_t RecordMember::ReadInteger() const { return value_.ReadInteger(); }

CurrentConditions::CurrentConditions(json::Tree tree, json::Value data, json::Value record)
    : tree_(std::move(tree)), data_(data), record_(record) {}

std::optional<CurrentConditions> CurrentConditions::Read(std::string_view body) {
  json::Tree tree = json::Tree::Parse(platform::WidenToUtf8(body));
  std::optional<json::Value> root = tree.root();
  if (!root || root->kind() != json::Kind::kObject) return std::nullopt;
  std::optional<json::Value> data = root->find("data");
  if (!data || data->kind() != json::Kind::kObject) return std::nullopt;
  // element() throws when "conditions" is absent, whereas the find() above turns an absent "data"
  // into no value.
  json::Value conditions = data->element("conditions");
  // item() of a scalar gives no value; of an empty list or object it throws.
  std::optional<json::Value> record = conditions.item(0);
  if (!record || record->kind() == json::Kind::kList) return std::nullopt;
  // The tree's values live behind a pointer that moving the tree keeps.
  return CurrentConditions(std::move(tree), *data, *record);
}

int32_t CurrentConditions::Timestamp() const { return data_.element("ts").ReadIntegerInRange(); }

RecordMember CurrentConditions::member(int index) const {
  // A scalar record has count 0 and so throws here; item() would give it no value, and the
  // dereference below needs one.
  if (index < 0 || index >= record_.count()) throw IndexFailure(index);
  return RecordMember(*record_.item(index), platform::NarrowFromUtf8(record_.name(index)));
}

}  // namespace brumalog::sensor
