/** evctl archive: what is said of an archive, and what is done with one. */
#include "../json_members.h"
#include "../run.h"

#include "archive.h"
#include "link_messages.h"
#include "sqlite.h"
#include "sqlite_store.h"
#include "temp_directory.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sstream>

using support::EventFields;
using test::Said;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

const std::vector<std::vector<std::string>> READERS = {
    {"list"}, {"check"}, {"events"}, {"get", "1"}, {"stats"}};

class ArchiveCommands : public testing::Test {
  protected:
    void fill(const std::vector<EventFields>& events) {
        const auto store = evarchive::openArchive(path_);
        evarchive::Archive archive(*store, {}, [](evarchive::Level, const std::string&) {});
        archive.setTime(1'600'000'000);
        for (const EventFields& event : events) {
            archive.fileEvent(1, support::eventBody(event));
        }
        archive.commit();
    }

    /** Three events of one blade, one of another. */
    void fillTwoLogs() {
        fill({{.id = 1, .time = 10},
              {.id = 2, .time = 20, .source = 18},
              {.id = 3, .time = 30},
              {.log = {.blade = "BLADE-2", .slot = 2}, .id = 1, .time = 15}});
    }

    void change(const char* sql) {
        evarchive::SqliteDatabase(path_, SQLITE_OPEN_READWRITE, path_).execute(sql);
    }

    Said archive(std::vector<std::string> words) {
        words.insert(words.begin(), "archive");
        words.insert(words.end(), {"--db", path_});
        return test::run(words);
    }

    /** The objects of an output, one a line. */
    static std::vector<nlohmann::json> objects(const std::string& text) {
        std::vector<nlohmann::json> all;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            all.push_back(nlohmann::json::parse(line));
        }
        return all;
    }

    /** Blades and ids of the events that a command prints as JSON. */
    std::vector<std::string> listed(std::vector<std::string> words) {
        words.insert(words.end(), {"--output", "json"});
        const Said said = archive(words);
        EXPECT_EQ(said.status, 0) << said.errors;
        std::vector<std::string> all;
        for (const nlohmann::json& event : objects(said.output)) {
            all.push_back(event["bladeId"].get<std::string>() + " " + event["sequenceId"].dump());
        }
        return all;
    }

    support::TempDirectory directory_;
    std::string path_ = directory_.file("events.db");
    std::string target_ = directory_.file("target");
};

} // namespace

TEST_F(ArchiveCommands, EventsOfAllLogsAreMergedByTimeAndFiltered) {
    fillTwoLogs();
    EXPECT_THAT(listed({"events"}),
                ElementsAre("BLADE-1 1", "BLADE-2 1", "BLADE-1 2", "BLADE-1 3"));
    EXPECT_THAT(listed({"events", "--seq", "2:"}), ElementsAre("BLADE-1 2", "BLADE-1 3"));
    EXPECT_THAT(listed({"events", "--source", "18"}), ElementsAre("BLADE-1 2"));
    EXPECT_THAT(listed({"events", "--since", "@15", "--until", "@20"}),
                ElementsAre("BLADE-2 1", "BLADE-1 2"));
    EXPECT_THAT(listed({"events", "--blade", "BLADE-2"}), ElementsAre("BLADE-2 1"));
    EXPECT_THAT(listed({"events", "--slot", "1", "-n", "1"}), ElementsAre("BLADE-1 3"));
    EXPECT_THAT(listed({"events", "--instance", "7"}), IsEmpty());
}

TEST_F(ArchiveCommands, GetShowsTheEventOfEachLogThatHoldsIt) {
    fillTwoLogs();
    EXPECT_THAT(listed({"get", "1"}), ElementsAre("BLADE-1 1", "BLADE-2 1"));
    EXPECT_THAT(listed({"get", "1", "--slot", "2"}), ElementsAre("BLADE-2 1"));
    const Said none = archive({"get", "4"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "");
    EXPECT_EQ(none.errors, "evctl: no log holds an event with id 4\n");
    EXPECT_EQ(archive({"get", "x"}).status, 2);
    EXPECT_EQ(archive({"get"}).status, 2);
}

TEST_F(ArchiveCommands, ReadersShareOneSetOfOptions) {
    EXPECT_THAT(test::lackingOf({"archive", "events"}), IsEmpty());
    EXPECT_THAT(test::lackingOf({"archive", "get"}), IsEmpty());
}

TEST_F(ArchiveCommands, GetTakesWhatListingsTake) {
    fillTwoLogs();
    EXPECT_THAT(listed({"get", "1", "-r"}), ElementsAre("BLADE-2 1", "BLADE-1 1"));
    EXPECT_THAT(listed({"get", "1", "-n", "+1"}), ElementsAre("BLADE-1 1"));
    EXPECT_EQ(archive({"get", "1", "--seq", "2:"}).errors,
              "evctl: no log holds an event with id 1\n");
    const Said shown = archive({"get", "2", "--show-cursor", "--json"});
    const std::string cursor = objects(shown.output).back()["cursor"];
    EXPECT_EQ(archive({"get", "2", "--after-cursor", cursor}).status, 1);
}

TEST_F(ArchiveCommands, StatsCountWhatTheFiltersLeave) {
    fillTwoLogs();
    const Said all = archive({"stats", "--json"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.output, R"({"logs":2,"events":4,"bytes":620,"doubtful":0,"setAside":0,)"
                          R"("types":{"1":4}})"
                          "\n");
    EXPECT_THAT(archive({"stats", "--json", "--slot", "1", "--source", "18"}).output,
                HasSubstr(R"("logs":1,"events":1,"bytes":155,)"));
    EXPECT_THAT(archive({"stats"}).output, HasSubstr("events 4\nbytes 620\n"));
}

TEST_F(ArchiveCommands, StatsCountWhatIsDoubtfulOrSetAside) {
    const auto store = evarchive::openArchive(path_);
    evarchive::Archive archive_(*store, {}, [](evarchive::Level, const std::string&) {});
    archive_.fileEvent(1, support::eventBody({.id = 1}));
    archive_.fileEvent(1, support::eventBody({.id = 1, .time = 9}), evarchive::Certainty::ENDED);
    archive_.fileEvent(1, support::eventBody({.id = 2}), evarchive::Certainty::ENDED);
    archive_.commit();
    EXPECT_THAT(archive({"stats", "--json"}).output,
                HasSubstr(R"("events":2,"bytes":310,"doubtful":1,"setAside":1,)"));
}

TEST_F(ArchiveCommands, ManualNamesEveryMemberOfJson) {
    fill({{.id = 1}, {.id = 2}, {.id = 4}, {.id = 1, .time = 9}});
    change("UPDATE events SET image = substr(image, 1, 100) WHERE id = 2");
    size_t members = 0;
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"list"},
                                               {"check"},
                                               {"stats"},
                                               {"events", "--show-cursor"},
                                               {"get", "1"},
                                               {"backup", "--to", directory_.file("copy")},
                                               {"prune", "--keep-days", "1", "--dry-run"},
                                               {"vacuum"}}) {
        std::vector<std::string> command = words;
        command.emplace_back("--json");
        const Said output = archive(command);
        EXPECT_NE(output.output, "") << words[0] << output.errors;
        members += test::expectOnThePage({"archive", words[0]}, output.output);
    }
    archive({"export", "--to", target_});
    members += test::expectOnThePage({"archive", "export"}, support::readFile(target_));
    EXPECT_GE(members, 80U);
}

TEST_F(ArchiveCommands, ExportWritesAnObjectForEachEvent) {
    fillTwoLogs();
    const Said said = archive({"export", "--to", target_, "--slot", "1", "--seq", "2:3"});
    EXPECT_EQ(said.status, 0);
    EXPECT_EQ(said.output, "2 events written to " + target_ + "\n");
    const auto events = objects(support::readFile(target_));
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0]["sequenceId"], 2);
    EXPECT_EQ(events[0]["generation"], 1);
    EXPECT_EQ(events[1]["received"], 1'600'000'000);
    EXPECT_EQ(events[1]["data"], "010203");
}

TEST_F(ArchiveCommands, ExportGoesOnBehindTheCursorOfTheLastOne) {
    fillTwoLogs();
    const std::string cursor = directory_.file("cursor");
    EXPECT_EQ(archive({"export", "--to", target_, "--seq", ":2", "--cursor-file", cursor}).status,
              0);
    EXPECT_EQ(objects(support::readFile(target_)).size(), 3U);
    const Said none = archive({"export", "--to", target_ + "2", "--cursor-file", cursor});
    EXPECT_EQ(none.output,
              "0 events written to " + target_ + "2\n"); // what is filtered was read, too
    const Said first = archive({"events", "-n", "+2", "--show-cursor", "--json"});
    const std::string text = objects(first.output).back()["cursor"];
    const Said rest =
        archive({"export", "--to", target_ + "3", "--after-cursor", text, "--show-cursor"});
    EXPECT_EQ(rest.errors, "");
    EXPECT_THAT(rest.output, testing::StartsWith("2 events written to "));
    EXPECT_THAT(rest.output, HasSubstr("\n-- cursor: c1:"));
    EXPECT_THAT(archive({"stats", "--json", "--after-cursor", text}).output,
                HasSubstr("\"events\":2,"));
}

TEST_F(ArchiveCommands, TimesOfTheLocalZoneAreMeantWithLocal) {
    setenv("TZ", "XXX-1", 1);
    fillTwoLogs();
    const std::string bound = "1970-01-01T01:00:20"; // of it: 20 s
    EXPECT_THAT(archive({"stats", "--json", "--local", "--since", bound}).output,
                HasSubstr("\"events\":2,"));
    EXPECT_THAT(archive({"stats", "--json", "--since", bound}).output, HasSubstr("\"events\":0,"));
    EXPECT_EQ(archive({"export", "--to", target_, "--local", "--since", bound}).output,
              "2 events written to " + target_ + "\n");
}

TEST_F(ArchiveCommands, ExportOverwritesNothingAndLeavesNothingHalf) {
    fillTwoLogs();
    support::writeFile(target_, "mine");
    EXPECT_EQ(archive({"export", "--to", target_}).status, 2);
    EXPECT_EQ(support::readFile(target_), "mine");
    const std::string other = directory_.file("other");
    change("DROP TABLE generations");
    EXPECT_EQ(archive({"export", "--to", other}).status, 2);
    EXPECT_NE(access(other.c_str(), F_OK), 0);
}

TEST_F(ArchiveCommands, EarlierGenerationsAreShownOnRequest) {
    fill({{.id = 1, .time = 10}, {.id = 2, .time = 20}, {.id = 1, .time = 30}});
    EXPECT_THAT(listed({"events"}), ElementsAre("BLADE-1 1"));
    EXPECT_THAT(listed({"events", "--all-generations"}),
                ElementsAre("BLADE-1 1", "BLADE-1 2", "BLADE-1 1"));
    EXPECT_EQ(listed({"get", "1", "--all-generations"}).size(), 2U);
    EXPECT_THAT(archive({"stats"}).output, HasSubstr("logs 1\nevents 1\n"));
    EXPECT_THAT(archive({"stats", "--all-generations"}).output, HasSubstr("logs 1\nevents 3\n"));
    archive({"export", "--to", target_, "--all-generations"});
    const auto events = objects(support::readFile(target_));
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[2]["generation"], 2);
}

TEST_F(ArchiveCommands, DamagedEventsAreLeftOutAndThatIsSaid) {
    fillTwoLogs();
    change("UPDATE events SET image = substr(image, 1, 100) WHERE id = 2");
    const std::string left = "1 damaged events left out; see 'evctl archive check'";
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"events"}, {"stats"}, {"export", "--to", target_}, {"get", "2"}}) {
        const Said said = archive(words);
        EXPECT_EQ(said.status, 1) << words[0];
        EXPECT_THAT(said.errors, HasSubstr(left)) << words[0];
    }
    EXPECT_THAT(archive({"stats"}).output, HasSubstr("events 3\n"));
    EXPECT_EQ(objects(support::readFile(target_)).size(), 3U);
    EXPECT_THAT(archive({"get", "3"}).output, HasSubstr("         3  "));
    EXPECT_EQ(archive({"check"}).status, 1);
}

TEST_F(ArchiveCommands, AnIdThatNoEventCanHaveNeitherRepeatsEventsNorIsShown) {
    for (const char* damage : {"UPDATE events SET id = 4294967297 WHERE id = 3",
                               "UPDATE events SET id = 7 WHERE id = 3"}) {
        std::filesystem::remove(path_);
        fillTwoLogs();
        change(damage);
        const Said said = archive({"events", "-o", "json"});
        EXPECT_EQ(said.status, 1) << damage;
        EXPECT_EQ(objects(said.output).size(), 3U) << damage;
        EXPECT_THAT(said.errors, HasSubstr("1 damaged events left out")) << damage;
    }
}

TEST_F(ArchiveCommands, DamagedFileIsRefusedByAll) {
    fillTwoLogs();
    std::string bytes = support::readFile(path_);
    std::fill(bytes.begin() + 100, bytes.end(), '\xA5');
    support::writeFile(path_, bytes);
    auto commands = READERS;
    commands.insert(commands.end(), {{"export", "--to", target_},
                                     {"backup", "--to", target_},
                                     {"prune", "--keep-days", "1"},
                                     {"vacuum"}});
    for (const auto& words : commands) {
        const Said said = archive(words);
        EXPECT_EQ(said.status, 2) << words[0] << said.output;
        EXPECT_THAT(said.errors, HasSubstr("evctl: ")) << words[0];
    }
    EXPECT_NE(access(target_.c_str(), F_OK), 0);
    EXPECT_EQ(support::readFile(path_), bytes);
}

TEST_F(ArchiveCommands, EmptyArchiveHasNothingToSay) {
    fill({});
    for (const std::vector<std::string>& words : READERS) {
        EXPECT_EQ(archive(words).status, words[0] == "get" ? 1 : 0) << words[0];
    }
    EXPECT_EQ(archive({"events"}).output, "");
    EXPECT_THAT(archive({"stats"}).output, HasSubstr("logs 0\nevents 0\nbytes 0\n"));
    EXPECT_THAT(archive({"export", "--to", target_}).output, HasSubstr("0 events written"));
    EXPECT_EQ(support::readFile(target_), "");
    EXPECT_EQ(archive({"prune", "--keep-days", "1"}).output, "0 events removed\n");
    EXPECT_EQ(archive({"vacuum"}).status, 0);
    EXPECT_EQ(archive({"backup", "--to", directory_.file("copy")}).status, 0);
}

TEST_F(ArchiveCommands, HostileTextsReachNeitherTerminalNorJson) {
    const std::string evil = "\x1B[2J\r\n\"\\\xFF\xC2\x9B";
    support::Bytes data(evil.begin(), evil.end());
    fill({{.log = {.enclosure = evil, .blade = evil}, .id = 1, .data = data},
          {.log = {.enclosure = evil, .blade = evil}, .id = 3, .data = data}});
    auto commands = READERS;
    for (const auto& words : READERS) {
        commands.push_back(words);
        const bool hasForms = words[0] == "events" || words[0] == "get";
        commands.back().insert(commands.back().end(),
                               hasForms ? std::initializer_list<std::string>{"--output", "json"}
                                        : std::initializer_list<std::string>{"--json"});
    }
    for (const auto& words : commands) {
        const Said said = archive(words);
        for (const char letter : said.output + said.errors) {
            const auto byte = static_cast<unsigned char>(letter);
            ASSERT_TRUE(letter == '\n' || (byte >= ' ' && byte < 0x7F))
                << words[0] << ": " << int{byte};
        }
        if (words.back() == "json" || words.back() == "--json") {
            EXPECT_NO_THROW(objects(said.output)) << words[0];
        }
    }
    archive({"export", "--to", target_});
    EXPECT_EQ(objects(support::readFile(target_)).size(), 2U);
}

TEST_F(ArchiveCommands, BackupIsAWholeArchiveAndOverwritesNothing) {
    fillTwoLogs();
    EXPECT_EQ(archive({"backup", "--to", target_}).output, "copied to " + target_ + "\n");
    const Said twice = archive({"backup", "--to", target_});
    EXPECT_EQ(twice.status, 2);
    EXPECT_THAT(twice.errors, HasSubstr("File exists"));
    path_ = target_;
    EXPECT_EQ(listed({"events"}).size(), 4U);
    EXPECT_EQ(archive({"check"}).status, 0);
}

TEST_F(ArchiveCommands, PruneKeepsWhatItIsToldAndTheNewestOfEachLog) {
    std::vector<EventFields> events;
    for (U32_t id = 0; id < 50; ++id) {
        events.push_back({.id = id, .data = support::Bytes(1000, 7)});
    }
    fill(events);
    EXPECT_THAT(archive({"prune"}).errors, HasSubstr("needs --keep-days, --max-bytes"));
    EXPECT_EQ(archive({"prune", "--keep-days", "-1"}).status, 2);
    const std::string before = support::readFile(path_);
    setenv("TMPDIR", directory_.makeDirectory("tmp").c_str(), 1);
    EXPECT_EQ(archive({"prune", "--blade-quota", "20", "--dry-run"}).output,
              "30 events would be removed\n");
    EXPECT_EQ(support::readFile(path_), before);
    EXPECT_TRUE(std::filesystem::is_empty(directory_.file("tmp"))) << "the copy is gone";
    EXPECT_EQ(archive({"prune", "--blade-quota", "20"}).output, "30 events removed\n");
    EXPECT_THAT(listed({"events", "-n", "100"}).front(), "BLADE-1 30");
    EXPECT_EQ(archive({"prune", "--keep-days", "30"}).output, "19 events removed\n");
    EXPECT_THAT(listed({"events"}), ElementsAre("BLADE-1 49"));
    const Said vacuum = archive({"vacuum"});
    EXPECT_EQ(vacuum.status, 0);
    EXPECT_GT(std::stoul(vacuum.output), 30'000U) << vacuum.output;
    EXPECT_EQ(archive({"check"}).status, 0); // what was taken is no gap
}

TEST_F(ArchiveCommands, UpkeepIsForFiles) {
    path_ = "postgresql://user:word@127.0.0.1:1/archive";
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"backup", "--to", target_}, {"prune", "--keep-days", "1"}, {"vacuum"}}) {
        const Said said = archive(words);
        EXPECT_EQ(said.status, 2) << words[0];
        EXPECT_THAT(said.errors, HasSubstr(": on a server; 'evarchiver db'")) << words[0];
        EXPECT_THAT(said.errors, testing::Not(HasSubstr("word"))) << words[0];
    }
}

TEST_F(ArchiveCommands, UpkeepTellsProgramsToo) {
    fillTwoLogs();
    auto toldAs = [this](std::vector<std::string> words) {
        words.push_back("--json");
        return archive(words).output;
    };
    EXPECT_EQ(toldAs({"backup", "--to", target_}), "{\"copy\":\"" + target_ + "\"}\n");
    EXPECT_EQ(toldAs({"prune", "--blade-quota", "1"}), "{\"eventsRemoved\":2}\n");
    EXPECT_THAT(toldAs({"vacuum"}), testing::StartsWith("{\"bytesGivenBack\":"));
}

TEST_F(ArchiveCommands, WhatIsNotThereIsNotMade) {
    auto commands = READERS;
    commands.insert(commands.end(), {{"export", "--to", target_},
                                     {"backup", "--to", target_},
                                     {"prune", "--keep-days", "1"},
                                     {"vacuum"}});
    for (auto words : commands) {
        EXPECT_EQ(archive(words).status, 2) << words[0];
        words.insert(words.begin(), "archive");
        const Said said = test::run(words);
        EXPECT_EQ(said.status, 2) << words[1];
        EXPECT_THAT(said.errors, HasSubstr("--db")) << words[1];
    }
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
    EXPECT_NE(access(target_.c_str(), F_OK), 0);
    EXPECT_THAT(test::run({"archive", "backup", "--db", path_}).errors, HasSubstr("--to"));
    EXPECT_THAT(test::run({"archive", "export", "--db", path_}).errors, HasSubstr("--to"));
}
