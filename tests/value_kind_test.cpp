/*
 * Checks that parsed JSON values of six kinds give the codes 1 to 6, and that a kind outside them
 * throws RangeFailure.
 */
#include "sensor/value_kind.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/failure.h"
#include "sensor/json.h"

namespace brumalog::sensor {
namespace {

TEST(KindCode, EachKindOfAParsedTreeHasItsCode) {
  const json::Tree tree = json::Tree::Parse(R"([1, "s", true, null, [], {}])");
  const std::optional<json::Value> root = tree.root();
  ASSERT_TRUE(root);
  for (int i = 0; i < 6; ++i) {
    const std::optional<json::Value> item = root->item(i);
    ASSERT_TRUE(item) << i;
    // The array lists the kinds in code order: index 0, the number, gives 1.
    EXPECT_EQ(KindCode(item->kind()), i + 1) << i;
  }
}

TEST(KindCode, AValueNoCodeStandsForIsARangeFailure) {
  for (int raw : {0, -1, 7, 255}) {
    EXPECT_THROW(KindCode(static_cast<ValueKind>(raw)), RangeFailure) << raw;
  }
}

}  // namespace
}  // namespace brumalog::sensor
