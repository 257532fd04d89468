// Writes the manual page kelvast(1) to standard output, its commands and options taken from the
// command table; run at build time.
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "version.h"

namespace {

using kelvast::app::Group;
using kelvast::app::Option;
using kelvast::app::Subcommand;

// Text for roff: a backslash and every hyphen escaped (a plain "-" may become a dash), a line
// that would start with a control character guarded.
std::string roff(std::string_view text) {
  // The result is built in a separate string in a single pass, so the backslashes added here are
  // not escaped again: "--name" becomes "\-\-name", with each hyphen handled once.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      // In roff, \e prints the escape character itself, where a bare backslash would start an
      // escape sequence.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A leading full stop or apostrophe would make roff take the line as a request and drop it from
  // the page. The zero-width \& in front prevents that without printing anything: ".netrc" becomes
  // "\&.netrc". Only the first character of the whole text is examined.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A help line as a sentence: capital first letter, full stop.
std::string sentence(std::string_view help) {
  // Escaping comes before capitalising, so out[0] may be a backslash added by roff(); the range
  // test below then leaves it alone. "list the teams" ends up as "List the teams."
  std::string out = roff(help);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  // The full stop is added unconditionally, so a help text in the command table should come
  // without one, or the page shows two.
  return out + ".";
}

// Gives the name in bold and the value's placeholder in italics, as in "\fB\-\-env\fR \fIname\fR"
// for an option --env with value name. The font escapes are added around the roff() results, never
// passed through it, because it would turn their backslashes into printed ones.
std::string optionSynopsis(const Option& o) {
  std::string out = "\\fB" + roff(o.name) + "\\fR";
  if (!o.value.empty()) out += " \\fI" + roff(o.value) + "\\fR";
  return out;
}

// Writes the options as an indented list of tagged paragraphs, used both for a group's own options
// and for those of a subcommand.
void options(std::ostream& out, std::span<const Option> opts) {
  // Returning before .RS keeps an empty indented block out of the page.
  if (opts.empty()) return;
  out << ".RS\n";
  for (const Option& o : opts) {
    // .TP takes the next line as the tag and what follows as the body, so the synopsis must stay
    // on one line and the help must start on another.
    out << ".TP\n" << optionSynopsis(o) << "\n" << sentence(o.help);
    // Unlike every other option without a value, a switch leaves the next word alone.
    if (o.kind == kelvast::cli::Kind::Switch) out << " A switch: it never takes the next word.";
    // The line feed comes after the optional switch sentence, keeping both sentences in one
    // paragraph and putting the next macro at the start of a line, where roff requires it.
    out << "\n";
  }
  // Closes the .RS above; left out, everything after it would stay shifted to the right, further
  // with each list.
  out << ".RE\n";
}

// Writes one subsection: the heading and help, the group's own options, then each subcommand with
// its options nested beneath it.
void group(std::ostream& out, const Group& g) {
  // The quotes make the two words one argument of .SS. roff() does not escape a double quote, so a
  // group word must not contain one.
  out << ".SS \"kelvast " << roff(g.word) << "\"\n" << sentence(g.help) << "\n";
  // options() copes with an empty list by itself; this test is for the introductory line, which
  // would otherwise stand with nothing under it.
  if (!g.options.empty()) {
    out << ".PP\nOptions right after the group word:\n";
    options(out, g.options);
  }
  for (const Subcommand& s : g.subcommands) {
    // The tag opens with a font escape, so it cannot be mistaken for a request, whatever the words
    // are.
    out << ".TP\n\\fBkelvast " << roff(g.word) << " " << roff(s.word) << "\\fR";
    if (!s.operand.empty()) out << " \\fI" << roff(s.operand) << "\\fR";
    out << "\n" << sentence(s.help) << "\n";
    // Called after the help line, so the indented list falls under the subcommand it belongs to.
    options(out, s.options);
  }
}

// This text goes out without passing through roff(), so hyphens and backslashes are escaped by
// hand, and each macro must start its line. It ends with the COMMANDS heading, under which the
// generated subsections fall. A closing parenthesis directly followed by a double quote would end
// the raw string early.
constexpr std::string_view kHead = R"(.TH KELVAST 1 "" "kelvast @VERSION@" "User Commands"
.SH NAME
kelvast \- command\-line client for a hosted API\-testing service
.SH SYNOPSIS
.B kelvast
.I group
.RI [ subcommand ]
.RI [ options ]
.br
.B kelvast
.RB [ help | \-h | \-\-help | version | cleanup ]
.br
.B kelvast
.I group
.B \-h
.SH DESCRIPTION
.B kelvast
logs in to the service; manages teams, workspaces, collections of saved HTTP requests and
environments (named sets of variables); imports a collection file or a curl command; and runs a
saved request, locally, with
.B {{placeholders}}
replaced from an environment, or on the service, printing the status and body, or a trace in which
secrets are masked as
.BR *** .
.PP
Options take their value as the next argument or after an equals sign
.RB ( \-\-name=value );
a value that begins with a hyphen must be given with the equals sign.
.B \-h
or
.B \-\-help
anywhere after a group word prints that group's help;
.B cleanup \-h
prints the main help and removes nothing.
An option the command does not know is ignored, and named first on standard error in a line
.RB ( "warning: unknown option \-\-evn ignored" )
that suggests the declared option within two edits, when there is one.
.SH COMMANDS
)";

// Opens with a new section heading, which closes COMMANDS. The text is fixed and does not follow
// the command table, so an option or command renamed there has to be changed here by hand. Literal
// backslashes are written \e, both in the Windows path and where an example's shell line
// continues: a bare one at the end of a line would make roff join it to the next. Between .nf and
// .fi, line breaks are kept as written.
constexpr std::string_view kTail = R"(.SH JSON OUTPUT
With
.BR \-\-json ,
the lists print one JSON document on standard output, indented by two spaces and ended by a line
feed, with their elements in the order of the plain output and the keys in this order: a team
{id, name, owner}, a workspace or an environment {id, name, default}, a found request {path, id}
.RB ( "collection find" ", " find\-request ),
a variable name {key, isSecret}, a value {key, value, isSecret}; and
.B collection list
{collections}, each collection and folder {name, folders, requests}, each request {id, name,
method, path}, the path being the one
.B run\-request \-\-path
takes. An empty list is []. The staging warning and the line of a resource not found (404) go to
standard error; a failure ends with its message on standard error and status 1.
.SH ENVIRONMENT
.TP
.B KELVAST_API_ENVIRONMENT
Which service a new configuration points at: unset, empty or
.B production
for the production service, any other value for the staging service.
.TP
.B KELVAST_API_BASE
When set and not blank, the service's base address for this command, trimmed, ahead of the
stored address and of
.BR KELVAST_API_ENVIRONMENT ;
it is never written to the configuration file. An address containing
.B staging.kelvast.dev
brings the staging warning, as a stored one does.
.TP
.B KELVAST_DEBUG
When set and not blank, one line on standard error for every exchange with a server (the
service's calls and a local run alike; each redirect hop is one): the method, the URL masked as
in error messages, the status or the error of an exchange that got no answer, the duration and
the body bytes received. The token and the secret values never appear; standard output is
untouched.
.TP
.B KELVAST_TOKEN
When set and not blank, the token every command but
.B login
sends, instead of the stored one; it is never written to the configuration file.
.TP
.B KELVAST_CONFIG_HOME
An absolute path that takes the place of the user's configuration folder on every platform; a
relative value is ignored.
.TP
.B XDG_CONFIG_HOME
The user's configuration folder; an empty or relative value counts as unset.
.TP
.B HOME
The home folder, whose
.I .config
folder is used when
.B XDG_CONFIG_HOME
is unset.
.TP
.B APPDATA
On Windows, the user's configuration folder.
.TP
.BR HTTPS_PROXY ", " https_proxy ", " HTTP_PROXY ", " http_proxy
The proxy for HTTPS and HTTP requests; the loopback addresses are always reached directly.
.TP
.BR NO_PROXY ", " no_proxy
Hosts reached without the proxy.
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
A file, or a folder, of trusted certificates in PEM form, used instead of the system's.
.TP
.B KELVAST_MAX_BODY
The most a response body, of a local run or of the service, may hold, counted after decoding (a
gzip body by what it inflates to): a number of bytes, or a number followed by
.BR K ", " M " or " G
(powers of 1024). Unset or empty: 1 GiB. A longer body ends the command with an error; a value
that is not a size is an error too.
.TP
.B KELVAST_TIMEOUT
The default of
.B collection run\-request \-\-timeout
(500ms, 30s, 2m; a bare number is seconds).
.TP
.BI KELVAST_VAR_ NAME
The variable
.I NAME
of a local run, above the environment's and
.BR \-\-var\-file ,
below
.BR \-\-var .
.TP
.BI KELVAST_SECRET_ NAME
The secret variable
.I NAME
of a local run, above every other, after those of
.BR \-\-secret\-file ;
its value is masked in every output, of remote runs too.
.TP
.B NO_COLOR
When set and not empty, output is never coloured.
.TP
.B CLICOLOR_FORCE
When set and not
.BR 0 ,
output is coloured even when it does not go to a terminal.
.TP
.B TERM
A value of
.B dumb
turns colour off.
.SH FILES
.TP
.I $XDG_CONFIG_HOME/kelvast\-cli/config.json
The configuration: token, service address, default workspace and environment; or
.I ~/.config/kelvast\-cli/config.json
without
.BR XDG_CONFIG_HOME ,
.I $KELVAST_CONFIG_HOME/kelvast\-cli/config.json
with
.BR KELVAST_CONFIG_HOME ,
and
.I %APPDATA%\ekelvast\-cli\econfig.json
on Windows.
.SH EXIT STATUS
.TP
.B 0
The command completed, whatever HTTP status a run reported; with a check
.RB ( \-\-fail ", " \-\-expect\-status ", " \-\-assert ", " \-\-assert\-file ),
every check passed;
.BR "collection run" :
every request passed (by default: answered with a status below 400).
.TP
.B 1
The command failed; the reason is on standard error. A run that the service reports it could not
carry out fails too:
.BR "remote run failed: <reason>" .
A configuration file that cannot be decoded fails every command, with its path.
With a check: usage, configuration, the service, a name not found.
.TP
.B 3
With a check: the request got no answer (connection, TLS, the time limit, a body past its limit).
.B collection run
exits 3 when some request got no answer, even when others failed a check, and 1 when a request
could not be sent as saved.
.TP
.B 4
With a check: a check failed; each failed check is a line
.B check failed: \fIcheck\fP (actual \fIvalue\fP)
on standard error, after the output.
.SH EXAMPLES
Store a token from a file, then list teams:
.PP
.RS
.nf
kelvast login \-\-with\-token < token.txt
kelvast team list
.fi
.RE
.PP
Add a request and run it locally with the variables of environment
.BR dev :
.PP
.RS
.nf
kelvast collection add\-request \-\-name GetUsers \-\-method GET \e
    \-\-url https://api.example.com/users \-\-workspace Dev
kelvast environment save \-\-env dev \-\-key API_KEY \-\-value s3cr3t \-\-password
kelvast collection run\-request \-\-name GetUsers \-\-env dev \-\-trace
.fi
.RE
.PP
Run it as a CI step: fail the step unless the answer is a 2xx holding items, within 10 s, with the
token from the environment, and keep the result as JSON:
.PP
.RS
.nf
KELVAST_SECRET_API_KEY=... kelvast collection run\-request \-\-name GetUsers \-\-env dev \e
    \-\-expect\-status 2xx \-\-assert 'jsonpath "$.items" count > 0' \e
    \-\-timeout 10s \-\-json > result.json
.fi
.RE
.PP
Run a folder in CI, four requests at once, a retry for a busy server, a report for the CI's
test view; a check file's
.B [Shop/Orders/Missing]
section with
.B status == 404
keeps a negative test in the same folder:
.PP
.RS
.nf
kelvast collection run \-\-path Shop/Orders \-\-env ci \-\-jobs 4 \-\-retry 2 \e
    \-\-assert\-file checks.txt \-\-report\-junit junit.xml \-\-har run.har
.fi
.RE
.PP
Enable completion in bash for the current shell:
.PP
.RS
.nf
source <(kelvast completion bash)
.fi
.RE
)";

}  // namespace

// The three parts must go out in this order, since .TH has to open the page and the generated
// subsections rely on the heading that ends the first part.
int main() {
  // A copy, because the view over the constant text cannot be edited.
  std::string head(kHead);
  // The 9 is the length of the marker: seven letters and two @ signs. Marker and length have to
  // change together. Were the marker absent, find() would return npos and replace() would throw
  // std::out_of_range, ending the program before it had written anything. Only the first
  // occurrence is replaced.
  head.replace(head.find("@VERSION@"), 9, kelvast::kVersion);
  std::cout << head;
  // Subsections appear in the order of the table.
  for (const Group& g : kelvast::app::commandTable())
    group(std::cout, g);
  std::cout << kTail;
  // Stream error bits stay set until cleared, so one test at the end sees an error recorded by any
  // earlier write, and the non-zero status reports it to the build.
  return std::cout.good() ? 0 : 1;
}
