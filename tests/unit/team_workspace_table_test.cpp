/*
 * Compares the rows built for the workspace and team tables with literal expected rows, cell by
 * cell. Two small builders make the inputs, and one test passes its rows on to cli::formatTable to
 * fix the printed text as well. The inputs are near misses, such as ab1 beside AB1 and ab12, so a
 * looser identifier comparison or a reordering fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/table.h"
#include "commands/team.h"
#include "commands/workspace.h"

namespace kelvast::commands {
namespace {

using Rows = std::vector<std::vector<std::string>>;

api::Workspace workspace(std::string id, std::string name) {
  api::Workspace ws;
  ws.ID = std::move(id);
  ws.Name = std::move(name);
  return ws;
}

api::Team team(std::string name, std::string owner) {
  api::Team t;
  // Builds the ID before name is moved from in the next statement; swapped, the ID could end up as
  // a bare "t-".
  t.ID = "t-" + name;
  t.Name = std::move(name);
  t.Owner = std::move(owner);
  return t;
}

TEST(WorkspaceTable, MarksOnlyTheExactDefaultIdentifier) {
  std::vector<api::Workspace> listed = {workspace("ab1", "Dev"), workspace("AB1", "Prod"),
                                        workspace("ab12", "Stage")};
  EXPECT_EQ(workspaceTableRows(listed, "ab1"),
            (Rows{{"Dev", "ab1", "default"}, {"Prod", "AB1", ""}, {"Stage", "ab12", ""}}));
}

TEST(WorkspaceTable, NoDefaultMarksNothingEvenAnEmptyIdentifier) {
  // The first ID equals the empty default, so a plain equality check would print default beside
  // Odd.
  std::vector<api::Workspace> listed = {workspace("", "Odd"), workspace("x", "Dev")};
  EXPECT_EQ(workspaceTableRows(listed, ""), (Rows{{"Odd", "", ""}, {"Dev", "x", ""}}));
}

TEST(WorkspaceTable, StaleDefaultMarksNothing) {
  EXPECT_EQ(workspaceTableRows({workspace("a", "Dev")}, "gone"), (Rows{{"Dev", "a", ""}}));
}

// A column is as wide as its longest cell plus a space on both sides: Production has 10
// characters, hence 12 dashes.
TEST(WorkspaceTable, PrintedLayout) {
  EXPECT_EQ(cli::formatTable(
                {"Workspace", "ID", "Default"},
                workspaceTableRows({workspace("a1", "Dev"), workspace("b22", "Production")}, "a1")),
            "+------------+-----+---------+\n"
            "| Workspace  | ID  | Default |\n"
            "+------------+-----+---------+\n"
            "| Dev        | a1  | default |\n"
            "| Production | b22 |         |\n"
            "+------------+-----+---------+\n");
}

TEST(TeamTable, OwnerOnlyWhenTheIdentifierMatchesByteForByte) {
  std::vector<api::Team> listed = {team("Core", "u1"), team("Ops", "U1"), team("Web", "u10"),
                                   team("Lab", "")};
  EXPECT_EQ(teamTableRows(listed, "u1"),
            (Rows{{"Core", "owner"}, {"Ops", "member"}, {"Web", "member"}, {"Lab", "member"}}));
}

TEST(TeamTable, KeepsTheServiceOrder) {
  // Sorted by name, Alpha would come first.
  std::vector<api::Team> listed = {team("zeta", "me"), team("Alpha", "other")};
  EXPECT_EQ(teamTableRows(listed, "me"), (Rows{{"zeta", "owner"}, {"Alpha", "member"}}));
}

}  // namespace
}  // namespace kelvast::commands
