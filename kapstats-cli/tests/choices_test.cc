/*
 * Pins the word lists behind the options that take names: which spellings check_choice accepts,
 * which near misses close_words offers, and how --show arguments become columns. Most tests walk a
 * table of cases and put the input in a SCOPED_TRACE, so a failure shows which row broke. The
 * expected messages spell the vocabularies out in order, so adding, dropping or moving a word in
 * the shared lists has to be matched here. For --show there are two separate steps: unknown_column
 * reports a bad word, while expand_columns splits the text and keeps such a word as a column.
 */
#include "kapstats_cli/choices.h"
#include "in_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace kapstats_cli {
namespace {

TEST(CheckChoice, AcceptsAnyLetterCase) {
  EXPECT_TRUE(check_choice("CPU_Faults", "--order-by", ORDER_BY_CHOICES));
  EXPECT_TRUE(check_choice("MYSQL_CPU", "--by-usage", BY_USAGE_CHOICES));
  EXPECT_TRUE(check_choice("any", "--by-fault", BY_FAULT_CHOICES));
}

TEST(CheckChoice, MessageNamesValueOptionAndVocabulary) {
  struct Case {
    const char* value;
    const char* option;
    std::span<const std::string_view> choices;
    const char* message;
  };
  // A double quote inside the value is printed with a backslash before it, so x"y appears as
  // "x\"y" and the end of the quoted value stays clear.
  const Case cases[] = {
      {"CPU2", "--by-fault", BY_FAULT_CHOICES,
       "\"CPU2\" is an invalid --by-fault; must be one of: any, cpu, io, iops, ep, nproc, pmem, "
       "vmem"},
      {"mem", "--by-usage", BY_USAGE_CHOICES,
       "\"mem\" is an invalid --by-usage; must be one of: cpu, mysql_cpu, io, mysql_io, iops, ep, "
       "nproc, pmem, vmem"},
      {"x\"y", "--order-by", ORDER_BY_CHOICES,
       "\"x\\\"y\" is an invalid --order-by; must be one of: any_faults, cpu, mysql_cpu, io, "
       "mysql_io, iops, ep, nproc, pmem, vmem, cpu_faults, io_faults, iops_faults, ep_faults, "
       "nproc_faults, pmem_faults, vmem_faults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    tl::expected<void, Failure> checked = check_choice(c.value, c.option, c.choices);
    // The assertion must stop the test here, because error() may be read only when the result
    // holds no value.
    ASSERT_FALSE(checked);
    EXPECT_EQ(c.message, checked.error().message);
  }
}

TEST(CloseWords, NearSpellingsAndWordsItIsPartOf) {
  struct Case {
    const char* word;
    std::span<const std::string_view> vocabulary;
    // The lists are compared whole, so order counts: "mem" has to give vmem before pmem. An empty
    // list means that no word is near enough to suggest.
    std::vector<std::string_view> close;
  };
  const Case cases[] = {
      {"mem", ALL_COLUMNS, {"vmem", "pmem"}},  // part of both
      {"cpus", ALL_COLUMNS, {"cpu"}},          // one edit
      {"nprocs", ALL_COLUMNS, {"nproc"}},
      {"CPU_FALUTS", ORDER_BY_CHOICES, {"cpu_faults"}},  // a swap, in any letter case
      {"disk", ALL_COLUMNS, {}},
      {"x", ALL_COLUMNS, {}},
      {"", ALL_COLUMNS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(c.close, close_words(c.word, c.vocabulary));
  }
}

TEST(UnknownColumn, NamesTheWordAndWhatItWasMeantToBe) {
  struct Case {
    std::vector<std::string> show;
    // nullopt means that the words are accepted. Otherwise the text depends on close_words: "mem"
    // has near words and gets a question, "disk" has none and gets the full list.
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {{"all"}, std::nullopt},
      {{"cpu, IO", "mysql"}, std::nullopt},
      {{"cpu,mem"}, "\"mem\" is not a column of --show: did you mean vmem or pmem?"},
      {{"cpu", "disk"},
       "\"disk\" is not a column of --show; must be one of: cpu, ep, vmem, pmem, nproc, io, iops, "
       "mysql, all"},
      {{"cpu,all"},
       "\"all\" is not a column of --show beside others: give --show all alone, or list the "
       "columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.show));
    EXPECT_EQ(c.message, unknown_column(c.show));
  }
}

TEST(ExpandColumns, SplitsTrimsAndExpandsAll) {
  struct Case {
    std::vector<std::string> show;
    std::vector<std::string> columns;
  };
  // The word all expands to these eight only when it is the whole argument as typed, in any letter
  // case: "All" expands, while " all" and "cpu,all" keep it as an ordinary name.
  const std::vector<std::string> all = {"cpu",   "ep", "vmem", "pmem",
                                        "nproc", "io", "iops", "mysql"};
  const Case cases[] = {
      {{}, {}},
      {{"cpu,IO", "mysql"}, {"cpu", "io", "mysql"}},
      {{" cpu , io "}, {"cpu", "io"}},
      {{"\u00a0cpu\u3000,\tio"}, {"cpu", "io"}},
      {{",,"}, {}},
      {{"All"}, all},
      {{"cpu,all"}, {"cpu", "all"}},
      {{"cpu", "cpu,foo"}, {"cpu", "cpu", "foo"}},
      {{" all"}, {"all"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.show));
    EXPECT_EQ(c.columns, column_names(expand_columns(c.show)));
  }
}

TEST(ExpandColumns, ResourceColumnsKnowTheirResource) {
  // Neither mysql nor the unknown foo has a resource, so is_mysql_column is what tells the two
  // apart.
  const std::vector<ReportColumn> columns = expand_columns({"PMem,mysql,foo,iops"});
  ASSERT_EQ(4u, columns.size());
  EXPECT_EQ(kapstats_db::Resource::PMem, columns[0].resource);
  EXPECT_TRUE(is_mysql_column(columns[1]));
  EXPECT_EQ(std::nullopt, columns[1].resource);
  EXPECT_EQ(std::nullopt, columns[2].resource);
  EXPECT_FALSE(is_mysql_column(columns[2]));
  EXPECT_EQ(kapstats_db::Resource::Iops, columns[3].resource);
}

}  // namespace
}  // namespace kapstats_cli
