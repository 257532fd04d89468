// The six help texts and their printers. Each text ends in exactly one newline and is printed
// unchanged.
#pragma once

#include <string_view>

namespace kelvast::app {

std::string_view mainHelpText();
std::string_view loginHelpText();
std::string_view teamHelpText();
std::string_view workspaceHelpText();
std::string_view collectionHelpText();
std::string_view environmentHelpText();

void printUsage();
void printLoginUsage();
void printTeamUsage();
void printWorkspaceUsage();
void printCollectionUsage();
void printEnvironmentUsage();

}  // namespace kelvast::app
