/*
 * Checks how the date and time separators are found in time formats, kept as one pair for the
 * process, and chosen from the locale the environment names. The fixture tests make locales in a
 * folder, point the environment at it, call LoadRegionalSeparators and then look at the pair or at
 * the text TS_TO_DATEHEURE builds with it. Environment, C locale and separators belong to the
 * whole process, so they are reset after each fixture test.
 */
#include "platform/regional.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/made_locale.h"
#include "time/local_time.h"

namespace brumalog::platform {
namespace {

TEST(SeparatorFromFormat, FirstCharacterOutsideAConversion) {
  const struct {
    const char* format;
    char separator;
  } rows[] = {
      {"%d.%m.%Y", '.'},
      {"%m/%d/%y", '/'},
      {"%H:%M:%S", ':'},
      {"%Y-%m-%d", '-'},
      {"%H.%M.%S", '.'},
      {"%-d.%-m.%Y", '.'},
      {"%_d %b %Y", ' '},
      {"%10Y|%m", '|'},
      {"%Ey/%Om", '/'},
      {"%%d", 'd'},
      {"%T", '#'},
      {"%F", '#'},
      {"%D", '#'},
      {"", '#'},
      {"%", '#'},
      {"%E", '#'},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88", '#'},  // a multi-byte character cannot stand alone
      {"%d\t%m", '#'},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    // No format here contains '#', so getting it back proves the fallback was used. In "%%d" the
    // "%%" counts as a whole conversion, which leaves 'd' as the first plain character; flags,
    // widths and the E and O modifiers belong to their conversion.
    EXPECT_EQ(SeparatorFromFormat(row.format, '#'), row.separator);
  }
  EXPECT_EQ(SeparatorFromFormat(nullptr, '#'), '#');
}

TEST(RegionalSeparators, SetAndCurrent) {
  SetRegionalSeparators('.', '-');
  EXPECT_EQ(CurrentRegionalSeparators().date, '.');
  EXPECT_EQ(CurrentRegionalSeparators().time, '-');
  SetRegionalSeparators('/', ':');
  EXPECT_EQ(CurrentRegionalSeparators().date, '/');
  EXPECT_EQ(CurrentRegionalSeparators().time, ':');
}

// The made locales are built once and shared by the suite, hence the static pointer that the suite
// hooks create and delete.
class LocaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { locales_ = new testing::MadeLocales(); }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }

  // Runs after skipped and failed tests too, so settings made before an early return do not reach
  // the next test.
  void TearDown() override {
    unsetenv("LC_ALL");
    unsetenv("LOCPATH");
    std::setlocale(LC_TIME, "C");
    SetRegionalSeparators('/', ':');
  }

  // Makes `name` (e.g. "de_DE") as name.UTF-8 and selects it through the
  // environment. Returns an empty text on success, else why it could not.
  static std::string Select(const std::string& name) {
    // Made before the environment is touched, so a failure leaves it as it was.
    const std::string why = locales_->Make(name);
    if (!why.empty()) return why;
    setenv("LOCPATH", locales_->path().c_str(), 1);
    // LC_ALL outranks LC_TIME and LANG, so the machine's own settings do not matter.
    setenv("LC_ALL", (name + ".UTF-8").c_str(), 1);
    return "";
  }

  static testing::MadeLocales* locales_;
};

testing::MadeLocales* LocaleTest::locales_ = nullptr;

TEST_F(LocaleTest, FullStopAsDateSeparator) {
  const std::string why = Select("de_DE");
  if (!why.empty()) GTEST_SKIP() << why;
  const RegionalSeparators sep = LoadRegionalSeparators();
  EXPECT_EQ(sep.date, '.');
  EXPECT_EQ(sep.time, ':');  // its time format is "%T": no separator of its own
  EXPECT_EQ(time::TS_TO_DATEHEURE(1705320000), "15.01.2024 13:00:00");
  EXPECT_EQ(time::TS_TO_DATEHEURE(1711843200), "31.03.2024 02:00:00");
}

TEST_F(LocaleTest, FullStopAsBothSeparators) {
  const std::string why = Select("fi_FI");
  if (!why.empty()) GTEST_SKIP() << why;
  LoadRegionalSeparators();
  EXPECT_EQ(CurrentRegionalSeparators().date, '.');
  EXPECT_EQ(CurrentRegionalSeparators().time, '.');
  EXPECT_EQ(time::TS_TO_DATEHEURE(1705320000), "15.01.2024 13.00.00");
}

TEST_F(LocaleTest, FrenchSettings) {
  const std::string why = Select("fr_FR");
  if (!why.empty()) GTEST_SKIP() << why;
  LoadRegionalSeparators();
  EXPECT_EQ(time::TS_TO_DATEHEURE(1705320000), "15/01/2024 13:00:00");
}

TEST_F(LocaleTest, LocaleThatCannotBeSetKeepsTheDefaults) {
  // Start away from the defaults, so that '/' and ':' below show that loading replaced the pair.
  SetRegionalSeparators('.', '.');
  setenv("LOCPATH", locales_->path().c_str(), 1);
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  const RegionalSeparators sep = LoadRegionalSeparators();
  EXPECT_EQ(sep.date, '/');
  EXPECT_EQ(sep.time, ':');
  EXPECT_EQ(time::TS_TO_DATEHEURE(1705320000), "15/01/2024 13:00:00");
}

TEST_F(LocaleTest, CLocale) {
  SetRegionalSeparators('.', '.');
  setenv("LC_ALL", "C", 1);
  LoadRegionalSeparators();
  EXPECT_EQ(CurrentRegionalSeparators().date, '/');
  EXPECT_EQ(CurrentRegionalSeparators().time, ':');
}

// The locale is named as setlocale names it: the first of LC_ALL, LC_TIME
// and LANG that is not empty. Naming C or POSIX keeps the defaults without
// setting the locale, which therefore stays the one set before.
TEST_F(LocaleTest, TheEnvironmentNamesTheLocaleAsTheCLibraryDoes) {
  std::string why = locales_->Make("fr_FR");
  if (why.empty()) why = Select("de_DE");
  if (!why.empty()) GTEST_SKIP() << why;
  const char* lang = std::getenv("LANG");
  // Copied because the setenv calls below may invalidate what getenv returned; afterwards the
  // pointer only tells whether LANG was set.
  const std::string saved_lang = lang != nullptr ? lang : "";
  struct Case {
    const char *lc_all, *lc_time, *lang;
    char date;
    bool sets_locale;
  } cases[] = {
      {"", "", "de_DE.UTF-8", '.', true},
      {"", "C", "de_DE.UTF-8", '/', false},
      {"", "de_DE.UTF-8", "POSIX", '.', true},
      {"de_DE.UTF-8", "C", "", '.', true},
      {"POSIX", "de_DE.UTF-8", "de_DE.UTF-8", '/', false},
      {"", "", "", '/', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all) + "|" + c.lc_time + "|" + c.lang);
    setenv("LC_ALL", c.lc_all, 1);
    setenv("LC_TIME", c.lc_time, 1);
    setenv("LANG", c.lang, 1);
    // Each case starts from a locale that no row names, so a change of locale shows, and from
    // separators that no row expects.
    ASSERT_NE(std::setlocale(LC_TIME, "fr_FR.UTF-8"), nullptr) << "the made locales: fr_FR";
    SetRegionalSeparators('x', 'x');
    const RegionalSeparators sep = LoadRegionalSeparators();
    EXPECT_EQ(sep.date, c.date);
    EXPECT_EQ(sep.time, ':');
    // A null locale only asks for the current name and changes nothing.
    const std::string now = std::setlocale(LC_TIME, nullptr);
    EXPECT_EQ(now != "fr_FR.UTF-8", c.sets_locale) << now;
  }
  // TearDown resets LC_ALL and LOCPATH but not these two.
  unsetenv("LC_TIME");
  if (lang != nullptr) {
    setenv("LANG", saved_lang.c_str(), 1);
  } else {
    unsetenv("LANG");
  }
}

}  // namespace
}  // namespace brumalog::platform
