/*
 * Builds a whole HTML page in one string from a finished run's report and writes it to a path.
 * formatHtmlReport sets the order: head and style, summary, duration chart, then one collapsible
 * block for each request. The helpers append to the same string and take escaped text from
 * appendText or appendLines. An outcome's class, mark and word come from look, and kStyle colours
 * by that class. A request's number is its place in the run counted from 1, which ties a chart bar
 * to its block even though the blocks are sorted differently.
 */
#include "report/html.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "os/files.h"
#include "report/markup.h"

namespace kelvast::report {
namespace {

using Outcome = HtmlRequest::Outcome;

// What the page shows of an outcome: a class for its colour, and a mark and a word that read
// without colour too.
struct OutcomeLook {
  // Also a selector in kStyle, which sets the colour variable by it, so a class renamed here must
  // be renamed there. All three fields point at string literals and need no owner.
  const char* cls;
  const char* mark;
  const char* word;
};

// The last case breaks to the return at the end, so a value outside the enumerators also reads as
// not run.
OutcomeLook look(Outcome o) {
  switch (o) {
    case Outcome::Passed:
      return {"passed", "\u2713", "passed"};
    case Outcome::Failed:
      return {"failed", "\u2717", "failed"};
    case Outcome::NoAnswer:
      return {"no-answer", "!", "no answer"};
    case Outcome::NotRun:
      break;
  }
  return {"not-run", "\u2013", "not run"};
}

// A name, a method, a check: one line, so every control character is made visible.
void appendText(std::string& out, std::string_view s) {
  appendMarkupText(out, s, text::ControlEscape::All, MarkupQuotes::Both);
}

// A trace or an error message keeps its lines and tabs.
void appendLines(std::string& out, std::string_view s) {
  appendMarkupText(out, s, text::ControlEscape::Body, MarkupQuotes::Both);
}

// to_chars ignores the locale, so the decimal mark is a point, as SVG attributes need. It writes
// no terminator, so the string's length comes from r.ptr. decimals has to stay small enough for
// the buffer; the callers here use three at most.
std::string fixed(double v, int decimals) {
  char buf[400];  // the largest double's 309 digits, and the decimals
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// A negative, infinite or NaN duration counts as 0. The chart relies on this: an infinite largest
// value would keep scaleStep multiplying forever.
double seconds(double s) {
  return std::isfinite(s) && s > 0 ? s : 0;
}

std::string secondsText(double s) {
  return fixed(seconds(s), 3) + " s";
}

// One term of a <dl>; value is markup, escaped by the caller.
void appendTerm(std::string& out, std::string_view term, std::string_view id,
                std::string_view value) {
  out += "<div><dt>";
  // term and id go in as they are, so they have to be literals that need no escaping.
  out += term;
  out += "</dt><dd";
  if (!id.empty()) {
    out += " id=\"";
    out += id;
    out += '"';
  }
  out += '>';
  out += value;
  out += "</dd></div>\n";
}

// For appendTerm, whose value has to be markup already.
std::string escaped(std::string_view s) {
  std::string out;
  appendText(out, s);
  return out;
}

// The counts are the report's own fields and are not recounted from results, so whoever fills the
// report keeps the two in step.
void appendSummary(std::string& out, const HtmlReport& r) {
  out +=
      "<section class=\"summary\" aria-labelledby=\"summary\">\n<h2 id=\"summary\">Summary</h2>\n";
  out += "<dl class=\"counts\">\n";
  appendTerm(out, "Requests", "count-requests", std::to_string(r.requests));
  struct Count {
    Outcome outcome;
    const char* term;
    const char* id;
    int value;
  };
  for (const Count& c : {Count{Outcome::Passed, "Passed", "count-passed", r.passed},
                         Count{Outcome::Failed, "Failed", "count-failed", r.failed},
                         Count{Outcome::NoAnswer, "No answer", "count-no-answer", r.noAnswer},
                         Count{Outcome::NotRun, "Not run", "count-not-run", r.notRun}}) {
    const OutcomeLook l = look(c.outcome);
    // Written out instead of through appendTerm, because the div carries the outcome's class and
    // the term a mark. The mark is hidden from screen readers, since the term beside it says the
    // same.
    out += "<div class=\"";
    out += l.cls;
    out += "\"><dt><span class=\"mark\" aria-hidden=\"true\">";
    out += l.mark;
    out += "</span> ";
    out += c.term;
    out += "</dt><dd id=\"";
    out += c.id;
    out += "\">" + std::to_string(c.value) + "</dd></div>\n";
  }
  // The element's value stays in whole milliseconds while the text shows seconds: 1234 gives
  // value="1234" and "1.234 s". A negative duration shows as 0.
  const std::int64_t ms = std::max<std::int64_t>(r.durationMs, 0);
  appendTerm(out, "Duration", "duration",
             "<data value=\"" + std::to_string(ms) + "\">" +
                 fixed(static_cast<double>(ms) / 1000, 3) + " s</data>");
  out += "</dl>\n<dl class=\"about\">\n";
  appendTerm(out, "Workspace", "", escaped(r.workspace));
  if (!r.environment.empty()) appendTerm(out, "Environment", "", escaped(r.environment));
  appendTerm(out, "Mode", "", escaped(r.mode));
  appendTerm(
      out, "Generated", "",
      "<time datetime=\"" + escaped(r.generatedAt) + "\">" + escaped(r.generatedAt) + "</time>");
  out += "</dl>\n</section>\n";
}

// The chart's frame in the SVG's own units; the SVG scales to the page's width.
constexpr double kWidth = 800, kHeight = 250;
// The plot area inside the frame. Tick labels end at x 58, left of kLeft, and the caption stands
// at y 238, below kBottom. SVG's y grows downwards, so kTop is the smaller number.
constexpr double kLeft = 64, kRight = 792, kTop = 12, kBottom = 214;

// A round step (1, 2 or 5 times a power of ten) that divides the scale into at most five parts.
// Powers of ten are found by multiplying, not with the maths library, which the program would
// otherwise load for this alone. decimals is set to the places the step needs.
double scaleStep(double largest, int& decimals) {
  // largest must be finite and above zero: with zero, magnitude would shrink to 0 and the second
  // loop would never end. For 1.2, raw is 0.24 and magnitude 0.1, so the step is 0.5 with one
  // decimal.
  const double raw = largest / 5;
  double magnitude = 1;
  decimals = 0;
  while (magnitude > raw) {
    magnitude /= 10;
    ++decimals;
  }
  while (magnitude * 10 <= raw)
    magnitude *= 10;
  for (double m : {1.0, 2.0, 5.0})
    if (m * magnitude >= raw) return m * magnitude;
  // None of 1, 2 or 5 was enough, so the step is the next power of ten and needs one place fewer.
  // For 0.42, raw is 0.084 and magnitude 0.01 with two decimals; the step becomes 0.1 with one.
  decimals = std::max(0, decimals - 1);
  return 10 * magnitude;
}

// name="value" with the value in the SVG's units.
void appendNumber(std::string& out, std::string_view name, double value, int decimals) {
  out += ' ';
  out += name;
  out += "=\"";
  out += fixed(value, decimals);
  out += '"';
}

// A line across the chart at height y.
void appendRule(std::string& out, std::string_view cls, double y) {
  out += "<line class=\"";
  out += cls;
  out += '"';
  appendNumber(out, "x1", kLeft, 0);
  appendNumber(out, "x2", kRight, 0);
  appendNumber(out, "y1", y, 2);
  appendNumber(out, "y2", y, 2);
  out += "/>\n";
}

void appendChart(std::string& out, const std::vector<HtmlRequest>& results) {
  // Indices into results, not copies, so that each bar can still name its request's number after
  // those not run are skipped.
  std::vector<size_t> ran;
  double largest = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].outcome == Outcome::NotRun) continue;
    ran.push_back(i);
    largest = std::max(largest, seconds(results[i].seconds));
  }
  out += "<section class=\"chart\" aria-labelledby=\"chart\">\n<h2 id=\"chart\">Durations</h2>\n";
  // Returning here also keeps the slot width below from dividing by zero.
  if (ran.empty()) {
    out += "<p>No request ran.</p>\n</section>\n";
    return;
  }
  // Five milliseconds at least, so that a run of instant answers still has a scale in whole
  // milliseconds.
  int decimals = 0;
  const double step = scaleStep(std::max(largest, 0.005), decimals);
  int parts = 1;
  // The small tolerance stops a rounding error in step * parts from adding an empty part on top.
  // The count uses the real largest value, not the five-millisecond floor, so a run of instant
  // answers gets a scale of a single step.
  while (step * parts < largest - 1e-9)
    ++parts;
  const double top = step * parts;
  // Zero seconds lies at kBottom and top at kTop. With a top of 0.5, a duration of 0.25 lies at
  // 214 - 202 * 0.5 = 113.
  auto y = [&](double s) { return kBottom - (kBottom - kTop) * (s / top); };

  out += "<svg class=\"bars\" viewBox=\"0 0 ";
  out += fixed(kWidth, 0);
  out += ' ';
  out += fixed(kHeight, 0);
  out +=
      "\" role=\"img\" aria-labelledby=\"chart-title\">\n<title id=\"chart-title\">The "
      "duration of each request that ran, in the run's order</title>\n";
  for (int k = 0; k <= parts; ++k) {
    const double at = y(step * k);
    appendRule(out, "grid", at);
    out += "<text class=\"tick\"";
    appendNumber(out, "x", kLeft - 6, 0);
    appendNumber(out, "y", at, 2);
    out += '>';
    out += fixed(step * k, decimals);
    out += " s</text>\n";
  }
  // Each bar fills the middle 80 percent of its slot. With four requests a slot is 182 units, so
  // the second bar starts at 64 + 182 * 1.1 = 264.2 and is 145.6 wide.
  const double slot = (kRight - kLeft) / static_cast<double>(ran.size());
  for (size_t n = 0; n < ran.size(); ++n) {
    const HtmlRequest& r = results[ran[n]];
    const double s = seconds(r.seconds);
    // Half a unit at least: an instant answer still shows as a bar one can point at.
    const double height = std::max(kBottom - y(s), 0.5);
    // Must match the id that appendRequest writes. If the second of three requests did not run,
    // the second bar links to request-3.
    out += "<a href=\"#request-";
    out += std::to_string(ran[n] + 1);
    out += "\"><rect class=\"bar ";
    out += look(r.outcome).cls;
    out += '"';
    appendNumber(out, "x", kLeft + slot * (static_cast<double>(n) + 0.1), 3);
    appendNumber(out, "y", kBottom - height, 3);
    appendNumber(out, "width", slot * 0.8, 3);
    appendNumber(out, "height", height, 3);
    out += "><title>";
    appendText(out, r.path);
    out += ": ";
    out += secondsText(s);
    out += ", ";
    out += look(r.outcome).word;
    out += "</title></rect></a>\n";
  }
  // Drawn after the bars, because SVG paints later elements on top and the axis should cover their
  // feet.
  appendRule(out, "axis", kBottom);
  out += "<text class=\"caption\"";
  appendNumber(out, "x", (kLeft + kRight) / 2, 0);
  appendNumber(out, "y", kHeight - 12, 0);
  out += '>';
  out += std::to_string(ran.size());
  out += ran.size() == 1 ? " request" : " requests";
  out += " in the run's order</text>\n</svg>\n";
  out += "<ul class=\"legend\">";
  // Requests that were not run have no bar, so the legend leaves them out.
  for (Outcome o : {Outcome::Passed, Outcome::Failed, Outcome::NoAnswer}) {
    const OutcomeLook l = look(o);
    out += "<li class=\"";
    out += l.cls;
    out += "\"><span class=\"swatch\"></span>";
    out += l.word;
    out += "</li>";
  }
  out += "</ul>\n</section>\n";
}

// The trace up to kHtmlTraceLimit bytes, ending at a line boundary when the limit falls in the
// middle of a line; left says how many bytes were left out.
std::string_view keptTrace(std::string_view trace, size_t& left) {
  left = 0;
  if (trace.size() <= kHtmlTraceLimit) return trace;
  // The search starts at the last byte within the limit, so a line feed found there is kept and
  // end is never above the limit.
  size_t end = trace.rfind('\n', kHtmlTraceLimit - 1);
  if (end != std::string_view::npos) {
    ++end;
  } else {
    // One line longer than the limit: cut it before a character, not inside one.
    end = kHtmlTraceLimit;
    // UTF-8 continuation bytes have the form 10xxxxxx. If a three-byte character starts one byte
    // before the limit, end steps back by one and the whole character is left out. Reading
    // trace[end] is in range because the trace is longer than the limit.
    while (end > 0 && (static_cast<unsigned char>(trace[end]) & 0xC0) == 0x80)
      --end;
  }
  left = trace.size() - end;
  return trace.substr(0, end);
}

void appendCheck(std::string& out, const HtmlCheck& c) {
  const OutcomeLook l = look(c.passed ? Outcome::Passed : Outcome::Failed);
  out += "<li class=\"";
  out += l.cls;
  out += "\"><span class=\"mark\">";
  out += l.mark;
  out += ' ';
  out += c.passed ? "pass" : "fail";
  out += "</span> <code>";
  appendText(out, c.expression);
  out += "</code>";
  if (!c.passed) {
    out += " <span class=\"actual\">actual ";
    // The word stands outside a code element, which tells a missing value from a found text that
    // reads "none".
    if (c.actual.empty()) {
      out += "none";
    } else {
      out += "<code>";
      appendText(out, c.actual);
      out += "</code>";
    }
    out += "</span>";
  }
  out += "</li>\n";
}

// number is the request's place in the run, not on the page.
void appendRequest(std::string& out, const HtmlRequest& r, size_t number, bool open) {
  const OutcomeLook l = look(r.outcome);
  out += "<details class=\"request ";
  out += l.cls;
  out += "\" id=\"request-" + std::to_string(number) + '"';
  if (open) out += " open";
  out += ">\n<summary><span class=\"mark\">";
  out += l.mark;
  out += ' ';
  out += l.word;
  out += "</span> <span class=\"method\">";
  appendText(out, r.method);
  out += "</span> <span class=\"path\">";
  appendText(out, r.path);
  out += "</span>";
  // A request that was not run has no status, time or attempts to show; its summary ends after the
  // path.
  if (r.outcome != Outcome::NotRun) {
    out += " <span class=\"status\">";
    if (r.status != 0) {
      out += std::to_string(r.status);
      if (!r.statusText.empty()) {
        out += ' ';
        appendText(out, r.statusText);
      }
    } else {
      out += "no answer";
    }
    out += "</span> <span class=\"time\">" + secondsText(r.seconds) + "</span>";
    if (r.attempts > 1)
      out += " <span class=\"attempts\">" + std::to_string(r.attempts) + " attempts</span>";
  }
  out += "</summary>\n";
  if (!r.error.empty()) {
    out += "<p class=\"error\">";
    appendLines(out, r.error);
    out += "</p>\n";
  }
  if (!r.checks.empty()) {
    out += "<ul class=\"checks\">\n";
    for (const HtmlCheck& c : r.checks)
      appendCheck(out, c);
    out += "</ul>\n";
  }
  if (!r.trace.empty()) {
    size_t left = 0;
    const std::string_view kept = keptTrace(r.trace, left);
    out += "<pre class=\"trace\">";
    appendLines(out, kept);
    if (left > 0) {
      // A cut inside one long line leaves no line feed at the end, so one is added to give the
      // note its own line.
      if (!kept.ends_with('\n')) out += '\n';
      out += "<span class=\"cut\">[" + std::to_string(left) +
             " more bytes of this trace are left out]</span>\n";
    }
    out += "</pre>\n";
  }
  out += "</details>\n";
}

// Failed and unanswered requests first, opened; then the passed ones; then those not run. Each
// group keeps the run's order.
int rank(Outcome o) {
  switch (o) {
    case Outcome::Failed:
    case Outcome::NoAnswer:
      return 0;
    case Outcome::Passed:
      return 1;
    case Outcome::NotRun:
      break;
  }
  return 2;
}

// Each outcome class sets --c, and the marks, bars, swatches and borders take their colour from
// it; the dark scheme only redefines the variables behind it. Errors use pre-wrap because
// appendLines keeps their line feeds.
constexpr std::string_view kStyle =
    R"(:root{color-scheme:light dark;--pass:#1a7f37;--fail:#cf222e;--warn:#9a6700;--skip:#6e7781;--line:#d0d7de;--code:#f6f8fa}
@media (prefers-color-scheme:dark){:root{--pass:#3fb950;--fail:#f85149;--warn:#d29922;--skip:#8b949e;--line:#30363d;--code:#161b22}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:90rem;padding:1rem;font:15px/1.45 system-ui,sans-serif}
h1{font-size:1.4rem;margin:0 0 .75rem;overflow-wrap:anywhere}
h2{font-size:1.1rem;margin:1.25rem 0 .5rem}
dl{display:flex;flex-wrap:wrap;gap:.5rem 1.5rem;margin:0 0 .5rem}
dl div{min-width:6rem}
dt{font-size:.8rem;opacity:.8}
dd{margin:0;font-size:1.3rem;font-weight:600}
dl.about dd{font-size:1rem;font-weight:400;overflow-wrap:anywhere}
.passed{--c:var(--pass)}.failed{--c:var(--fail)}.no-answer{--c:var(--warn)}.not-run{--c:var(--skip)}
.counts .passed dd,.counts .failed dd,.counts .no-answer dd,.counts .not-run dd,.mark{color:var(--c)}
.mark{font-weight:700}
svg.bars{display:block;width:100%;height:auto;max-height:22rem}
svg .bar{fill:var(--c)}
svg a:hover .bar,svg a:focus .bar{opacity:.7}
svg .grid{stroke:var(--line);stroke-width:1}
svg .axis{stroke:currentColor;stroke-width:1}
svg text{fill:currentColor;font-size:12px}
svg .tick{text-anchor:end;dominant-baseline:middle}
svg .caption{text-anchor:middle}
.legend{list-style:none;display:flex;gap:1rem;padding:0;margin:.25rem 0}
.swatch{display:inline-block;width:.8em;height:.8em;margin-right:.3em;background:var(--c)}
details.request{border:1px solid var(--line);border-left:.4rem solid var(--c);border-radius:4px;margin:.5rem 0;padding:.25rem .75rem}
summary{cursor:pointer;overflow-wrap:anywhere}
summary .method{font-weight:600}
summary .status,summary .time,summary .attempts{opacity:.85;white-space:nowrap}
.error{color:var(--warn);white-space:pre-wrap;overflow-wrap:anywhere}
.checks{list-style:none;padding:0;margin:.5rem 0}
.checks li{overflow-wrap:anywhere}
code,pre{font:13px/1.4 ui-monospace,monospace;background:var(--code)}
pre.trace{padding:.5rem;overflow-x:auto;white-space:pre-wrap;overflow-wrap:anywhere;border-radius:4px}
.cut{font-style:italic;color:var(--warn)}
)";

}  // namespace

std::string formatHtmlReport(const HtmlReport& report) {
  std::string out;
  // The policy stands before the style element because a policy in a meta element does not cover
  // what precedes it. Inline styles have to be allowed for kStyle to apply.
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'\">\n<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n<title>";
  appendText(out, report.title);
  out += "</title>\n<style>\n";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<h1>";
  appendText(out, report.title);
  out += "</h1>\n";
  appendSummary(out, report);
  appendChart(out, report.results);

  out +=
      "<section class=\"requests\" aria-labelledby=\"requests\">\n<h2 "
      "id=\"requests\">Requests</h2>\n";
  if (report.results.empty()) out += "<p>No requests.</p>\n";
  // Indices are sorted instead of the requests, so the report stays untouched and i + 1 is still
  // the run's number. A run of passed, failed, not run, failed is listed as requests 2, 4, 1, 3.
  std::vector<size_t> order(report.results.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::ranges::stable_sort(order, {}, [&](size_t i) { return rank(report.results[i].outcome); });
  for (size_t i : order) {
    const HtmlRequest& r = report.results[i];
    appendRequest(out, r, i + 1, rank(r.outcome) == 0);
  }
  out += "</section>\n</body>\n</html>\n";
  return out;
}

// The page is complete in memory before the file is touched, and the caller gets the status of the
// replacement.
Status writeHtmlReport(const std::string& path, const HtmlReport& report) {
  return os::replaceFile(path, formatHtmlReport(report));
}

}  // namespace kelvast::report
