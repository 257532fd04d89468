#include "app/completion.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "api/records.h"
#include "collections/paths.h"
#include "commands/session.h"
#include "console.h"
#include "json/codec.h"
#include "net/http.h"
#include "store/config.h"
#include "text/control_chars.h"
#include "text/unicode.h"

namespace kelvast::app {
namespace {

// Words offered before any group word.
constexpr std::string_view kHelpOptions[] = {"-h", "--help"};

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

// The value given to --workspace on the command line, or empty.
std::string_view namedWorkspace(std::span<const std::string> words) {
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--workspace") return words[i + 1];
  }
  return {};
}

// Options not given yet (repeatable ones always), then -h.
void offerOptions(std::vector<std::string>& out, std::span<const Option> opts,
                  std::span<const std::string> given) {
  for (const Option& o : opts) {
    if (o.kind == Kind::Repeatable || !contains(given, o.name)) out.emplace_back(o.name);
  }
  out.emplace_back("-h");
}

std::vector<std::string> valuesOf(const Option& o, std::span<const std::string> words,
                                  const NameSource& names) {
  switch (o.names) {
    case Names::None:
    case Names::File:
      return {};
    case Names::Choices:
      return {o.choices.begin(), o.choices.end()};
    default:
      return names(o.names, namedWorkspace(words));
  }
}

std::vector<std::string> allCandidates(std::span<const std::string> before,
                                       const NameSource& names) {
  std::vector<std::string> out;
  if (before.empty()) {
    for (const Group& g : commandTable())
      out.emplace_back(g.word);
    out.insert(out.end(), std::begin(kHelpOptions), std::end(kHelpOptions));
    return out;
  }
  const Group* group = findGroup(before[0]);
  if (!group) return out;
  std::span<const std::string> rest = before.subspan(1);

  // The options of the form in use: the group's own, or the subcommand's.
  std::span<const Option> opts = group->options;
  const Subcommand* sub = nullptr;
  if (!rest.empty() && !rest[0].starts_with('-')) {
    sub = findSubcommand(*group, rest[0]);
    if (!sub) return out;
    opts = sub->options;
    rest = rest.subspan(1);
  }

  if (!rest.empty()) {
    if (const Option* last = findOption(opts, rest.back()); last && !last->value.empty()) {
      return valuesOf(*last, before, names);
    }
  }
  if (!sub && rest.empty()) {
    for (const Subcommand& s : group->subcommands)
      out.emplace_back(s.word);
    // -h only where the group has something to show it for.
    if (!group->subcommands.empty() || !group->options.empty()) offerOptions(out, opts, rest);
  } else if (sub || (!group->options.empty() && group->subcommands.empty())) {
    offerOptions(out, opts, rest);  // a subcommand's options, or login's, in any order
  }
  return out;
}

// --- names from the service ------------------------------------------------------------------

// Fetches lists from the service within one overall deadline; quiet about every failure.
class ServiceNames {
 public:
  ServiceNames() : deadline_(std::chrono::steady_clock::now() + kNameLookupLimit) {}

  std::vector<std::string> operator()(Names kind, std::string_view workspace) {
    if (!ready()) return {};
    if (kind == Names::Workspace) {
      auto listed = workspaces();
      std::vector<std::string> out;
      out.reserve(listed.size());
      for (const api::Workspace& ws : listed)
        out.push_back(ws.Name);
      return out;
    }
    std::string id = workspaceID(workspace);
    if (id.empty()) return {};
    std::vector<std::string> out;
    if (kind == Names::Environment) {
      auto listed = get<api::List<api::Environment>>("/api/environments?workspaceId=" + id);
      for (const api::Environment& env :
           listed.value_or(std::nullopt).value_or(std::vector<api::Environment>{}))
        out.push_back(env.Name);
      return out;
    }
    auto listed = get<api::List<api::Request>>("/api/requests?workspaceId=" + id);
    for (const api::Request& req :
         listed.value_or(std::nullopt).value_or(std::vector<api::Request>{})) {
      out.push_back(kind == Names::RequestName ? req.Name : collections::requestFullPath(req));
    }
    return out;
  }

 private:
  // The loader only reports a staging address (main prints the warning), so nothing of it lands
  // among the candidates; any trouble leaves the lookup off.
  bool ready() {
    if (triedConfig_) return !token_.empty();
    triedConfig_ = true;
    auto loaded = store::Load();
    if (!loaded) return false;
    const store::Config& cfg = *loaded;
    base_ = cfg.APIBase;
    while (!base_.empty() && base_.back() == '/')
      base_.pop_back();
    defaultWorkspace_ = cfg.LastWorkspaceID;
    token_ = commands::sessionToken(cfg);
    return !token_.empty();
  }

  template <class T>
  std::optional<T> get(const std::string& path) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds{0}) return std::nullopt;
    // A client per exchange, so each one gets only the time that is left.
    net::Client http(net::Options{.totalTimeout = left, .connectTimeout = left});
    net::Request req;
    req.method = "GET";
    req.url = base_ + path;
    req.headers.emplace_back("Authorization", "Bearer " + token_);
    auto resp = http.send(req);
    if (!resp || resp->status < 200 || resp->status > 299) return std::nullopt;
    auto decoded = json::decode<T>(resp->body);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }

  const std::vector<api::Workspace>& workspaces() {
    if (!workspaces_) {
      workspaces_ = get<api::List<api::Workspace>>("/api/workspaces")
                        .value_or(std::nullopt)
                        .value_or(std::vector<api::Workspace>{});
    }
    return *workspaces_;
  }

  // The workspace a command would act on: the one named, else the default while it is listed,
  // else the first.
  std::string workspaceID(std::string_view name) {
    const auto& listed = workspaces();
    if (!name.empty()) {
      for (const api::Workspace& ws : listed) {
        if (ws.ID == name || text::equalFold(ws.Name, name)) return ws.ID;
      }
      return {};
    }
    for (const api::Workspace& ws : listed) {
      if (ws.ID == defaultWorkspace_) return ws.ID;
    }
    return listed.empty() ? std::string() : listed.front().ID;
  }

  std::chrono::steady_clock::time_point deadline_;
  bool triedConfig_ = false;
  std::string base_;
  std::string token_;
  std::string defaultWorkspace_;
  std::optional<std::vector<api::Workspace>> workspaces_;
};

// --- scripts ---------------------------------------------------------------------------------

// The options whose value is a file name, for the shells to complete from the file system.
std::vector<std::string_view> fileOptions() {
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
         "    COMPREPLY=()\n"
         "    case ${COMP_WORDS[COMP_CWORD-1]} in\n"
         "        " +
         joined(files, "|") +
         ")\n"
         "            compopt -o default\n"
         "            return ;;\n"
         "    esac\n"
         "    # Names may hold spaces: each line is one candidate, quoted for the command line.\n"
         "    while IFS= read -r line; do\n"
         "        COMPREPLY+=(\"$(printf '%q' \"$line\")\")\n"
         "    done < <(\"${COMP_WORDS[0]}\" __complete $((COMP_CWORD - 1)) "
         "\"${COMP_WORDS[@]:1:COMP_CWORD-1}\" \"${cur//\\\\/}\" 2>/dev/null)\n"
         "}\n"
         "complete -F _kelvast kelvast\n";
}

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
         "    candidates=(\"${(@f)$(\"${words[1]}\" __complete $((CURRENT - 2)) "
         "\"${(@)words[2,CURRENT]}\" 2>/dev/null)}\")\n"
         "    candidates=(${candidates:#})\n"
         "    (( ${#candidates} )) && compadd -a candidates\n"
         "}\n"
         "if [[ ${funcstack[1]} == _kelvast ]]; then\n"
         "    _kelvast \"$@\"\n"
         "else\n"
         "    compdef _kelvast kelvast\n"
         "fi\n";
}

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
         "    $tokens[1] __complete (math (count $tokens) - 1) $tokens[2..-1] "
         "(commandline -ct) 2>/dev/null\n"
         "end\n"
         "complete -c kelvast -f -n 'not __kelvast_wants_file' -a '(__kelvast_complete)'\n"
         "complete -c kelvast -F -n __kelvast_wants_file\n";
}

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

std::optional<std::string> completionScript(std::string_view shell) {
  if (shell == "bash") return bashScript();
  if (shell == "zsh") return zshScript();
  if (shell == "fish") return fishScript();
  if (shell == "powershell") return powershellScript();
  return std::nullopt;
}

std::string_view completionHelpText() {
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

std::vector<std::string> completionCandidates(std::span<const std::string> before,
                                              std::string_view current, const NameSource& names) {
  std::vector<std::string> out;
  for (std::string& c : allCandidates(before, names)) {
    // A name holding a line break cannot travel one per line, and one holding any other
    // control character would reach the terminal as it is when the shell lists the candidates.
    if (c.starts_with(current) && !text::hasControls(c)) {
      out.push_back(std::move(c));
    }
  }
  return out;
}

int runComplete(std::span<const std::string> args) {
  try {
    if (args.empty()) return 0;
    char* end = nullptr;
    unsigned long n = std::strtoul(args[0].c_str(), &end, 10);
    std::span<const std::string> words = args.subspan(1);
    if (end == args[0].c_str() || *end != '\0' || n > words.size()) return 0;
    std::string_view current = n < words.size() ? std::string_view(words[n]) : "";
    ServiceNames service;
    NameSource names = [&](Names kind, std::string_view workspace) {
      return service(kind, workspace);
    };
    std::string text;
    for (const std::string& c : completionCandidates(words.first(n), current, names)) {
      text += c;
      text += '\n';
    }
    console::out(text);
    console::flush();
  } catch (const std::exception&) {
    // Silent whatever happens: nothing may reach the user's prompt.
  }
  return 0;
}

}  // namespace kelvast::app
