/*
 * Works out which words could come next on a kelvast command line, and generates the scripts
 * through which four shells ask for them. A script runs the program with a count and the words
 * typed so far; runComplete splits these at the cursor, allCandidates walks the command table to
 * the place reached, and matchingCandidates keeps what fits the partial word. The service is asked
 * through a NameSource, and only when the word before the cursor is an option whose values live
 * there. File names never take this path: the scripts know the file options and leave them to the
 * shell. Argument order and the one-per-line output are a contract between scripts and
 * runComplete, so both sides change together.
 */
#include "app/completion.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "api/client.h"
#include "api/records.h"
#include "collections/paths.h"
#include "commands/lookup.h"
#include "commands/session.h"
#include "console.h"
#include "store/config.h"
#include "text/control_chars.h"

namespace kelvast::app {
namespace {

constexpr std::string_view kHelpHelp = "show the help text";

// A word to offer, and the line of help a shell may show beside it (empty for a name).
struct Candidate {
  // Owned, because names fetched from the service live in vectors that are gone before the
  // candidate is printed.
  std::string word;
  // Only a view, of table text or kHelpHelp; a temporary string must not be put here.
  std::string_view help{};
};

// The option of opts named word, or nullptr.
const Option* findOption(std::span<const Option> opts, std::string_view word) {
  for (const Option& o : opts) {
    if (o.name == word) return &o;
  }
  return nullptr;
}

bool contains(std::span<const std::string> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The value given to --workspace on the command line, or empty. bash hands "--workspace=Main"
// over as three words, "=" the middle one.
std::string_view namedWorkspace(std::span<const std::string> words) {
  // The "=" is part of the prefix, so a longer option that merely begins with "--workspace" does
  // not match.
  constexpr std::string_view kJoined = "--workspace=";
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].starts_with(kJoined)) return std::string_view(words[i]).substr(kJoined.size());
    // A "--workspace" at the very end has no value yet, as when that value is the thing being
    // completed, and leaves the result empty.
    if (words[i] != "--workspace" || i + 1 == words.size()) continue;
    if (words[i + 1] != "=") return words[i + 1];
    // With "--workspace", "=", "Main" the "=" sits at i + 1 and the result is "Main"; when the "="
    // is the last word there is nothing at i + 2 and the result is empty. The first "--workspace"
    // followed by anything decides.
    return i + 2 < words.size() ? std::string_view(words[i + 2]) : std::string_view();
  }
  return {};
}

// Options not given yet (repeatable ones always), then -h.
void offerOptions(std::vector<Candidate>& out, std::span<const Option> opts,
                  std::span<const std::string> given) {
  for (const Option& o : opts) {
    // The comparison is with whole words, so an option counts as given only where it stands as a
    // word of its own.
    if (o.kind == Kind::Repeatable || !contains(given, o.name)) {
      out.push_back({std::string(o.name), o.help});
    }
  }
  out.push_back({"-h", kHelpHelp});
}

// An empty result is an answer too: the word is a value the program cannot suggest, and the caller
// returns it as it is instead of offering options in its place.
std::vector<Candidate> valuesOf(const Option& o, std::span<const std::string> words,
                                const NameSource& names) {
  std::vector<Candidate> out;
  switch (o.names) {
    case Names::None:
    case Names::File:
      break;
    case Names::Choices:
      for (std::string_view choice : o.choices)
        out.push_back({std::string(choice)});
      break;
    default:
      // Every kind not handled above is looked up by the name source. The search for --workspace
      // covers only the words before the cursor, so one typed further right has no effect on the
      // names.
      for (std::string& name : names(o.names, namedWorkspace(words)))
        out.push_back({std::move(name)});
  }
  return out;
}

std::vector<Candidate> allCandidates(std::span<const std::string> before, const NameSource& names) {
  std::vector<Candidate> out;
  if (before.empty()) {
    for (const Group& g : commandTable())
      out.push_back({std::string(g.word), g.help});
    out.push_back({"-h", kHelpHelp});
    out.push_back({"--help", kHelpHelp});
    return out;
  }
  const Group* group = findGroup(before[0]);
  // After an unknown group word nothing is offered, since no part of the table applies.
  if (!group) return out;
  std::span<const std::string> rest = before.subspan(1);

  // The options of the form in use: the group's own, or the subcommand's.
  std::span<const Option> opts = group->options;
  const Subcommand* sub = nullptr;
  // A first word without a dash has to be a subcommand. If it is one, it is dropped from rest, so
  // that from here on rest holds only what follows the word whose options are in opts.
  if (!rest.empty() && !rest[0].starts_with('-')) {
    sub = findSubcommand(*group, rest[0]);
    if (!sub) return out;
    opts = sub->options;
    rest = rest.subspan(1);
  }

  if (!rest.empty()) {
    // "--workspace=" reaches here from bash as "--workspace" and "=": the value comes next all
    // the same.
    size_t option = rest.size() - (rest.back() == "=" && rest.size() > 1 ? 2 : 1);
    // For rest "--workspace", "=" the index is 2 - 2 = 0, the option itself; for a lone
    // "--workspace" it is 1 - 1 = 0. The size check keeps a lone "=" from giving 1 - 2, which
    // would wrap around. An option with an empty value text is a plain flag, so the code goes on
    // to offer further options after it.
    if (const Option* last = findOption(opts, rest[option]); last && !last->value.empty()) {
      return valuesOf(*last, before, names);
    }
    // Whatever bash puts in place of the word goes after the "=".
    if (rest.back() == "=") return out;
  }
  // Subcommands are offered only directly after the group word. Once an option of the group's own
  // form has been typed, a group that also has subcommands gets no further candidates, while one
  // without them goes on offering its options.
  if (!sub && rest.empty()) {
    for (const Subcommand& s : group->subcommands)
      out.push_back({std::string(s.word), s.help});
    // -h only where the group has something to show it for.
    if (!group->subcommands.empty() || !group->options.empty()) offerOptions(out, opts, rest);
  } else if (sub || (!group->options.empty() && group->subcommands.empty())) {
    offerOptions(out, opts, rest);  // a subcommand's options, or login's, in any order
  }
  return out;
}

// --- names from the service ------------------------------------------------------------------

// Fetches lists through the service client within one overall deadline; quiet about every
// failure.
class ServiceNames {
 public:
  // The deadline is a fixed point in time set at construction, so reading the configuration and
  // every later exchange draw on the same allowance.
  explicit ServiceNames(std::shared_ptr<api::Transport> transport)
      : transport_(std::move(transport)),
        deadline_(std::chrono::steady_clock::now() + kNameLookupLimit) {}

  std::vector<std::string> operator()(Names kind, std::string_view workspace) {
    // Has to come before defaultWorkspace_ is used below, as ready() is what fills it.
    api::Client* client = ready();
    if (!client) return {};
    std::vector<std::string> out;
    if (kind == Names::Workspace) {
      auto listed = client->ListWorkspaces();
      // Two layers are checked before the double dereference: the call's own result, and then
      // whether it holds a list.
      if (!listed || !listed->has_value()) return {};
      for (const api::Workspace& ws : **listed)
        out.push_back(ws.Name);
      return out;
    }
    // The workspace a command would act on: the one named, else the default while it is
    // listed, else the first.
    auto id = commands::resolveWorkspaceID(*client, defaultWorkspace_, workspace);
    if (!id) return {};
    if (kind == Names::Environment) {
      auto listed = commands::listEnvironments(*client, *id);
      if (!listed) return {};
      for (const api::Environment& env : *listed)
        out.push_back(env.Name);
      return out;
    }
    // Both remaining kinds read the same request list and differ only in what they take from each
    // entry: the bare name or the full path.
    auto listed = commands::listRequests(*client, *id);
    if (!listed) return {};
    for (const api::Request& req : *listed) {
      out.push_back(kind == Names::RequestName ? req.Name : collections::requestFullPath(req));
    }
    return out;
  }

 private:
  // The loader only reports a staging address (main prints the warning), so nothing of it lands
  // among the candidates; any trouble leaves the lookup off. The client prints nothing: a 404
  // is one more failure to keep quiet about.
  api::Client* ready() {
    // After the first call the outcome stands: either the client made then, or null for good. The
    // flag is set before anything can fail, so a missing login or an unreadable configuration is
    // not tried again for each lookup.
    if (triedConfig_) return client_ ? &*client_ : nullptr;
    triedConfig_ = true;
    auto loaded = store::Load();
    if (!loaded) return nullptr;
    std::string token = commands::sessionToken(*loaded);
    if (token.empty()) return nullptr;
    // Copied out because the loaded configuration ends with this function, while operator() needs
    // the default on every call.
    defaultWorkspace_ = loaded->LastWorkspaceID;
    client_.emplace(
        api::Client::NewClient(store::serviceBase(*loaded), std::move(token), transport_));
    client_->SetDeadline(deadline_);
    return &*client_;
  }

  std::shared_ptr<api::Transport> transport_;
  std::chrono::steady_clock::time_point deadline_;
  // Tells "not tried yet" from "tried and failed", which an empty client_ alone cannot.
  bool triedConfig_ = false;
  std::string defaultWorkspace_;
  std::optional<api::Client> client_;
};

// --- scripts ---------------------------------------------------------------------------------

// The options whose value is a file name, for the shells to complete from the file system.
std::vector<std::string_view> fileOptions() {
  // Several subcommands may share an option name; each name is kept once, in the order of its
  // first appearance, so the scripts do not repeat it.
  std::vector<std::string_view> out;
  auto add = [&](std::span<const Option> opts) {
    for (const Option& o : opts) {
      if (o.names == Names::File && std::find(out.begin(), out.end(), o.name) == out.end()) {
        out.push_back(o.name);
      }
    }
  };
  for (const Group& g : commandTable()) {
    add(g.options);
    for (const Subcommand& s : g.subcommands)
      add(s.options);
  }
  return out;
}

// Puts the quote on both sides of each word and the separator between words: "--a" and "--b" with
// ", " and "'" give '--a', '--b'. Nothing is escaped, so the words must hold no character special
// to the shell. With no words the bash case pattern would be a bare ")", so the table needs at
// least one file option.
std::string joined(std::span<const std::string_view> words, std::string_view separator,
                   std::string_view quote = "") {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += separator;
    out += quote;
    out += w;
    out += quote;
  }
  return out;
}

std::string bashScript() {
  std::vector<std::string_view> files = fileOptions();
  return "# bash completion for kelvast; load with: source <(kelvast completion bash)\n"
         "_kelvast() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} line\n"
         "    local -a before=(\"${COMP_WORDS[@]:1:COMP_CWORD-1}\")\n"
         "    COMPREPLY=()\n"
         "    case ${COMP_WORDS[COMP_CWORD-1]} in\n"
         "        " +
         joined(files, "|") +
         ")\n"
         "            compopt -o default\n"
         "            return ;;\n"
         "    esac\n"
         "    # Right after \"--workspace=\" the word under the cursor is the \"=\"; what "
         "replaces\n"
         "    # it goes after the \"=\", as \"=\" breaks words.\n"
         "    if [[ $cur == = ]]; then\n"
         "        before+=(=)\n"
         "        cur=\n"
         "    fi\n"
         "    # Names may hold spaces: each line is one candidate, quoted for the command line.\n"
         "    while IFS= read -r line; do\n"
         "        COMPREPLY+=(\"$(printf '%q' \"$line\")\")\n"
         "    done < <(\"${COMP_WORDS[0]}\" __complete ${#before[@]} "
         "\"${before[@]}\" \"${cur//\\\\/}\" 2>/dev/null)\n"
         "}\n"
         "complete -F _kelvast kelvast\n";
}

// zsh counts words from 1 with the command first, so CURRENT - 2 words precede the cursor: for
// "kelvast a b" CURRENT is 3 and the count 1. The arrays candidates and shown must grow together,
// since compadd pairs them by position. The closing test tells the two ways of loading apart:
// autoloaded from $fpath, the text runs as the body of _kelvast and has to call the function just
// defined; sourced, it only registers it.
std::string zshScript() {
  std::vector<std::string_view> files = fileOptions();
  return "#compdef kelvast\n"
         "# zsh completion for kelvast; put it in a folder of $fpath as _kelvast, or load it "
         "with:\n"
         "# source <(kelvast completion zsh)\n"
         "_kelvast() {\n"
         "    local -a candidates\n"
         "    case ${words[CURRENT-1]} in\n"
         "        " +
         joined(files, "|") +
         ")\n"
         "            _files\n"
         "            return ;;\n"
         "    esac\n"
         "    local -a lines shown line\n"
         "    lines=(\"${(@f)$(\"${words[1]}\" __complete --described $((CURRENT - 2)) "
         "\"${(@)words[2,CURRENT]}\" 2>/dev/null)}\")\n"
         "    # Each line is a word, then a tab and its help when it has one.\n"
         "    for line in ${lines:#}; do\n"
         "        candidates+=(\"${line%%$'\\t'*}\")\n"
         "        if [[ $line == *$'\\t'* ]]; then\n"
         "            shown+=(\"${line%%$'\\t'*} -- ${line#*$'\\t'}\")\n"
         "        else\n"
         "            shown+=(\"$line\")\n"
         "        fi\n"
         "    done\n"
         "    (( ${#candidates} )) && compadd -l -d shown -a candidates\n"
         "}\n"
         "if [[ ${funcstack[1]} == _kelvast ]]; then\n"
         "    _kelvast \"$@\"\n"
         "else\n"
         "    compdef _kelvast kelvast\n"
         "fi\n";
}

// The two complete lines have opposite conditions, so file names are offered after a file option
// and nowhere else. fish itself reads the text after a tab as the description, so the output needs
// no splitting as in zsh.
std::string fishScript() {
  std::vector<std::string_view> files = fileOptions();
  return "# fish completion for kelvast; load with: kelvast completion fish | source\n"
         "function __kelvast_wants_file\n"
         "    set -l tokens (commandline -opc)\n"
         "    contains -- $tokens[-1] " +
         joined(files, " ") +
         "\n"
         "end\n"
         "function __kelvast_complete\n"
         "    set -l tokens (commandline -opc)\n"
         "    $tokens[1] __complete --described (math (count $tokens) - 1) $tokens[2..-1] "
         "(commandline -ct) 2>/dev/null\n"
         "end\n"
         "complete -c kelvast -f -n 'not __kelvast_wants_file' -a '(__kelvast_complete)'\n"
         "complete -c kelvast -F -n __kelvast_wants_file\n";
}

// Elements that end before the cursor count as finished words, which leaves out the one being
// typed; the loop starts at 1 to skip the command. A candidate with a space or special character
// is inserted in single quotes with inner ones doubled, so Bob's list becomes 'Bob''s list', while
// the menu shows it plain.
std::string powershellScript() {
  std::vector<std::string_view> files = fileOptions();
  return "# PowerShell completion for kelvast; load with:\n"
         "# kelvast completion powershell | Out-String | Invoke-Expression\n"
         "Register-ArgumentCompleter -Native -CommandName 'kelvast', 'kelvast.exe' -ScriptBlock {\n"
         "    param($wordToComplete, $commandAst, $cursorPosition)\n"
         "    $elements = $commandAst.CommandElements\n"
         "    $before = @()\n"
         "    for ($i = 1; $i -lt $elements.Count; $i++) {\n"
         "        if ($elements[$i].Extent.EndOffset -lt $cursorPosition) {\n"
         "            $before += $elements[$i].ToString()\n"
         "        }\n"
         "    }\n"
         "    if ($before.Count -gt 0 -and @(" +
         joined(files, ", ", "'") +
         ") -contains $before[-1]) {\n"
         "        return  # file names: PowerShell's own completion\n"
         "    }\n"
         "    # The count comes first: an empty word would not reach the program.\n"
         "    $candidates = & $elements[0].ToString() __complete $before.Count @before "
         "$wordToComplete 2>$null\n"
         "    foreach ($candidate in $candidates) {\n"
         "        $text = $candidate\n"
         "        if ($text -match '[\\s''\"`$;,(){}|&<>@#]') {\n"
         "            $text = \"'\" + ($text -replace \"'\", \"''\") + \"'\"\n"
         "        }\n"
         "        [System.Management.Automation.CompletionResult]::new(\n"
         "            $text, $candidate, 'ParameterValue', $candidate)\n"
         "    }\n"
         "}\n";
}

}  // namespace

// These words have to agree with completionShells(), from which the help text takes its list; a
// shell added only there would be advertised and then refused.
std::optional<std::string> completionScript(std::string_view shell) {
  if (shell == "bash") return bashScript();
  if (shell == "zsh") return zshScript();
  if (shell == "fish") return fishScript();
  if (shell == "powershell") return powershellScript();
  return std::nullopt;
}

std::string_view completionHelpText() {
  // Built once, on the first call, and kept until the program ends, which is what keeps the
  // returned view valid.
  static const std::string text = [] {
    std::string out = "Completion commands\n\nUsage:\n";
    for (std::string_view shell : completionShells()) {
      out += "  kelvast completion ";
      out += shell;
      out += '\n';
    }
    out +=
        "\nNotes:\n"
        "  - Prints the completion script for that shell on standard output.\n"
        "  - bash: source <(kelvast completion bash)\n"
        "  - zsh: source <(kelvast completion zsh)\n"
        "  - fish: kelvast completion fish | source\n"
        "  - PowerShell: kelvast completion powershell | Out-String | Invoke-Expression\n";
    return out;
  }();
  return text;
}

namespace {

std::vector<Candidate> matchingCandidates(std::span<const std::string> before,
                                          std::string_view current, const NameSource& names) {
  std::vector<Candidate> out;
  // The prefix test is case-sensitive, and an empty partial word lets every candidate through to
  // the control character check.
  for (Candidate& c : allCandidates(before, names)) {
    // A name holding a line break cannot travel one per line, and one holding any other
    // control character would reach the terminal as it is when the shell lists the candidates.
    if (c.word.starts_with(current) && !text::hasControls(c.word)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::vector<std::string> completionCandidates(std::span<const std::string> before,
                                              std::string_view current, const NameSource& names) {
  std::vector<std::string> out;
  for (Candidate& c : matchingCandidates(before, current, names))
    out.push_back(std::move(c.word));
  return out;
}

NameSource serviceNames(std::shared_ptr<api::Transport> transport) {
  // Held by shared_ptr so that copies of the returned function share one client, one deadline and
  // one attempt at the configuration. The time limit starts here, not at the first lookup.
  auto service = std::make_shared<ServiceNames>(std::move(transport));
  return [service](Names kind, std::string_view workspace) { return (*service)(kind, workspace); };
}

int runComplete(std::span<const std::string> args, std::shared_ptr<api::Transport> transport) {
  try {
    // zsh and fish show a line of help beside each word: "word<TAB>help".
    const bool described = !args.empty() && args[0] == kDescribedWord;
    if (described) args = args.subspan(1);
    if (args.empty()) return 0;
    char* end = nullptr;
    unsigned long n = std::strtoul(args[0].c_str(), &end, 10);
    std::span<const std::string> words = args.subspan(1);
    // Refuses a count without digits, one with trailing text such as "2x", and one larger than the
    // number of words. "-1" is caught by the last test, as strtoul turns it into a huge value.
    if (end == args[0].c_str() || *end != '\0' || n > words.size()) return 0;
    // With 2, a, b, c the words before are a and b and the partial word is c. With 1, a the count
    // equals the number of words, which means the shell dropped an empty word under the cursor.
    std::string_view current = n < words.size() ? std::string_view(words[n]) : "";
    NameSource names = serviceNames(std::move(transport));
    // Collected in full before anything is written, so an exception during the lookup leaves no
    // partial list on standard output.
    std::string text;
    for (const Candidate& c : matchingCandidates(words.first(n), current, names)) {
      text += c.word;
      if (described && !c.help.empty()) {
        text += '\t';
        text += c.help;
      }
      text += '\n';
    }
    console::out(text);
    // A shell that stopped reading has no prompt to show a write error on.
    static_cast<void>(console::flush());
  } catch (const std::exception&) {
    // Silent whatever happens: nothing may reach the user's prompt.
  }
  return 0;
}

}  // namespace kelvast::app
