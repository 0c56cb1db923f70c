/** evctl reads an archive on a server as it reads one in a file. */
#include "fleet_server.h"
#include "program.h"
#include "reader.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

using namespace evarchive;
using support::eventBody;
using testing::EndsWith;
using testing::HasSubstr;

namespace {

class EvctlOnAServer : public testing::Test {
  protected:
    /** A log of this blade in the archive, with these ids, an event a second. */
    void file(const std::string& blade, const std::vector<U32_t>& ids) {
        const support::LogName log = {
            .enclosure = "ENC-A", .blade = blade, .slot = 1, .instance = 1};
        const SeriesKey key{{"ENC-A", blade, 1}, 1};
        const auto store = openPgArchive(place_, Received::AS_TOLD);
        const GenerationKey generation{store->claim(key, 0).series, 1};
        store->begin();
        store->addGeneration(generation, fleet::NOW);
        for (const U32_t id : ids) {
            const Bytes image = eventBody({.log = log,
                                           .id = id,
                                           .data = {'n', 'r', static_cast<U8_t>('0' + id % 10)},
                                           .time = static_cast<U32_t>(fleet::NOW) + id,
                                           .source = 20});
            store->addEvent(generation, {id, image, true, false, fleet::NOW});
        }
        store->commit();
    }

    int run(const std::vector<std::string>& arguments) {
        support::Process evctl(support::commandOf("evctl", arguments), directory_.file("evctl"));
        const support::Ending ending = evctl.wait();
        output_ = evctl.output();
        errors_ = evctl.errorOutput();
        return ending.status;
    }

    std::string place_ = fleet::emptyArchive();
    support::TempDirectory directory_;
    std::string output_;
    std::string errors_;
};

} // namespace

TEST_F(EvctlOnAServer, MergesTheLogsByTime) {
    file("BLADE-1", {1, 3});
    file("BLADE-2", {2, 4});
    ASSERT_EQ(run({"archive", "events", "--db", place_, "-o", "csv"}), 0) << errors_;
    std::istringstream lines(output_);
    std::string ids;
    for (std::string line; std::getline(lines, line);) {
        ids += line.substr(0, line.find(',')) + " ";
    }
    EXPECT_EQ(ids, "sequenceId 1 2 3 4 ");
    EXPECT_EQ(run({"file", "list", place_, "--blade", "BLADE-2", "-g", "nr4"}), 0) << errors_;
    EXPECT_THAT(output_, EndsWith("nr4\n"));
    EXPECT_EQ(std::ranges::count(output_, '\n'), 1);
}

TEST_F(EvctlOnAServer, ReadsMoreThanOnePage) {
    std::vector<U32_t> ids(1234);
    std::iota(ids.begin(), ids.end(), 1U);
    file("BLADE-1", ids);
    ASSERT_EQ(run({"archive", "events", "--db", place_}), 0) << errors_;
    EXPECT_EQ(std::ranges::count(output_, '\n'), 1234);
    ASSERT_EQ(run({"archive", "events", "--db=" + place_, "-n", "1"}), 0) << errors_;
    EXPECT_THAT(output_, HasSubstr("      1234  "));
}

TEST_F(EvctlOnAServer, ReportsAndTakesSingleEvents) {
    file("BLADE-1", {1, 2, 5});
    EXPECT_EQ(run({"archive", "check", "--db", place_}), 1) << errors_;
    EXPECT_EQ(run({"archive", "list", "--db", place_}), 0) << errors_;
    EXPECT_THAT(output_, HasSubstr("BLADE-1"));
    EXPECT_EQ(run({"archive", "get", "5", "--db", place_}), 0) << errors_;
    EXPECT_THAT(output_, EndsWith("nr5\n"));
    EXPECT_EQ(run({"archive", "stats", "--db", place_}), 0) << errors_;
    EXPECT_THAT(output_, HasSubstr("events 3\n"));
    EXPECT_EQ(run({"archive", "export", "--db", place_, "--to", directory_.file("out")}), 0)
        << errors_;
    EXPECT_EQ(output_, "3 events written to " + directory_.file("out") + "\n");
}

TEST_F(EvctlOnAServer, UpkeepIsThatOfFilesOnly) {
    EXPECT_EQ(run({"archive", "vacuum", "--db", place_}), 2) << output_;
    EXPECT_THAT(errors_, HasSubstr("'evarchiver db'"));
}

TEST_F(EvctlOnAServer, WithoutItsLibraryItSaysThatItCannot) {
    const std::string alone = directory_.file("evctl");
    std::filesystem::copy_file(support::program("evctl"), alone);
    support::Process evctl({alone, "archive", "list", "--db", "postgresql://me:secret@there/db"},
                           directory_.file("alone"));
    EXPECT_EQ(evctl.wait(), support::exitedWith(2));
    EXPECT_THAT(evctl.errorOutput(), HasSubstr("evctl: postgresql://me@there/db: "));
    EXPECT_THAT(evctl.errorOutput(), HasSubstr("evctl-pg"));
}

TEST(ArchivePlace, IsShownWithoutPasswordAndOptions) {
    EXPECT_EQ(shownPlace("postgresql://me:secr@t@host:5432/db?password=x"),
              "postgresql://me@host:5432/db");
    EXPECT_EQ(shownPlace("postgres://host:5432/db"), "postgres://host:5432/db");
    EXPECT_EQ(shownPlace("postgresql:///db?host=/tmp&password=x"), "postgresql:///db");
    EXPECT_EQ(shownPlace("a?b:c@d"), "a?b:c@d");
}
