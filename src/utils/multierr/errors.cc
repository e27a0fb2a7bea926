#include "utils/multierr/errors.h"

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "utils/multierr/cut.h"

namespace multierr {
namespace {

constexpr std::string_view kLeftOut = "\n\t(the middle of this list's text is left out)\n";

// A reason is kept to its start and its end, each longer than what a text
// of a list shows on either side of what it leaves out: a list passes its
// reasons on to the lists that hold it, and a reason of megabytes would be
// copied at every level.
constexpr size_t kMaxReason = 2 * kMaxErrorsText + 8;

// A reason of a list, or the reasons that a list it holds left out.
struct Piece {
  std::string text;
  size_t left_out = 0;  // above 0: a place where this many reasons are left out
};

// "\t* ", the reason, a line feed.
size_t LineSize(const Piece& p) { return p.text.size() + 4; }

void AppendLines(std::string& out, const std::vector<Piece>& pieces, size_t from, size_t to) {
  size_t want = out.size();
  for (size_t i = from; i < to; ++i) want += LineSize(pieces[i]);
  out.reserve(want);
  for (size_t i = from; i < to; ++i) {
    out += "\t* ";
    out += pieces[i].text;
    out += '\n';
  }
}

}  // namespace

Errors::Errors(std::vector<Error> errors) {
  errors_.reserve(errors.size());
  for (auto& e : errors) AddOne(e);
}

Errors Errors::Filter(const std::function<bool(const Error&)>& drop) const {
  Errors out;
  for (const auto& e : errors_) {
    if (!drop(e)) out.errors_.push_back(e);
  }
  return out;
}

std::shared_ptr<const Errors::Written> Errors::Write(const std::vector<Error>& errors, std::vector<std::string> texts) {
  // A held list gives what its own text shows of its reasons, never its
  // text: so a chain of lists writes its reasons, not a header per list,
  // and each list costs what its text shows, however deep the chain.
  std::vector<Piece> pieces;
  pieces.reserve(errors.size());
  bool nested = false;
  for (size_t i = 0; i < errors.size(); ++i) {
    const auto* list = dynamic_cast<const Errors*>(errors[i].get());
    if (list == nullptr) {
      std::string text = texts.empty() ? errors[i].Text() : std::move(texts[i]);
      if (text.size() > kMaxReason) text = CutMiddle(text, kMaxReason, "[...]");
      pieces.push_back({std::move(text)});
      continue;
    }
    nested = true;
    // A list that was never handed out has no text of its own yet.
    const std::shared_ptr<const Written> held = list->written_ ? list->written_ : Write(list->errors_, {});
    size_t begin = 0;
    for (size_t k = 0; k <= held->ends.size(); ++k) {
      if (k == held->gap_at && held->left_out > 0) pieces.push_back({std::string(), held->left_out});
      if (k == held->ends.size()) break;
      pieces.push_back({held->shown.substr(begin, held->ends[k] - begin)});
      begin = held->ends[k];
    }
  }
  if (nested) {
    // Lists held here name the same reasons (a call's error holds those of
    // the calls inside it): the first of each text stays where it came. A
    // list of no lists names what it was given, as it was given; one made
    // by Deduplicate holds each text once already. A place of left-out
    // reasons always stays.
    std::vector<Piece> kept;
    kept.reserve(pieces.size());  // the set's views stay valid
    // A list shows some hundred reasons at most, and a list holding it
    // takes them all again: their set lives on the stack.
    std::byte arena_bytes[16 * 1024];
    std::pmr::monotonic_buffer_resource arena(arena_bytes, sizeof(arena_bytes));
    std::pmr::unordered_set<std::string_view> seen(&arena);
    seen.reserve(pieces.size());
    for (Piece& p : pieces) {
      kept.push_back(std::move(p));
      if (kept.back().left_out == 0 && !seen.insert(kept.back().text).second) kept.pop_back();
    }
    pieces = std::move(kept);
  }

  const size_t n = pieces.size();
  size_t count = 0;
  size_t first_gap = n, last_gap = n;
  for (size_t i = 0; i < n; ++i) {
    if (pieces[i].left_out == 0) {
      ++count;
      continue;
    }
    count += pieces[i].left_out;
    if (first_gap == n) first_gap = i;
    last_gap = i;
  }
  const bool gaps = first_gap < n;
  const std::string header = count == 1 ? "1 error occurred:\n" : std::to_string(count) + " errors occurred:\n";

  // The text is bounded, so that building, comparing and sending it stays
  // cheap however many reasons there are: all of it when it fits and
  // nothing is left out; otherwise the start up to the first place of
  // left-out reasons and the end after the last one, the marker between.
  // Without such places the cut falls in the middle. The start says what
  // failed first, the end the last reasons.
  auto out = std::make_shared<Written>();
  std::string start = header;
  AppendLines(start, pieces, 0, gaps ? first_gap : n);
  size_t head_keep = start.size(), tail_keep = 0;
  const size_t post_begin = gaps ? last_gap + 1 : 0;
  if (!gaps && start.size() <= kMaxErrorsText) {
    out->text = std::move(start);
  } else {
    const size_t room = kMaxErrorsText - kLeftOut.size();
    std::string end;
    if (gaps) {
      AppendLines(end, pieces, post_begin, n);
      head_keep = std::min(start.size(), room / 2);
      tail_keep = std::min(end.size(), room - head_keep);
      head_keep = std::min(start.size(), room - tail_keep);
    } else {
      head_keep = tail_keep = room / 2;
    }
    const std::string_view head = StartOf(start, head_keep);
    const std::string_view tail = EndOf(gaps ? end : start, tail_keep);
    head_keep = head.size();
    tail_keep = tail.size();
    out->text.reserve(head.size() + kLeftOut.size() + tail.size());
    out->text.append(head).append(kLeftOut).append(tail);
  }

  // What a list holding this one takes of it: the reasons whose lines the
  // text shows, at least in part, and how many it leaves out between them.
  auto show = [&](const Piece& p) {
    out->shown += p.text;
    out->ends.push_back(static_cast<uint32_t>(out->shown.size()));
  };
  size_t i = 0;
  for (size_t at = header.size(); i < (gaps ? first_gap : n) && at < head_keep; ++i) {
    show(pieces[i]);
    at += LineSize(pieces[i]);
  }
  out->gap_at = out->ends.size();
  size_t from = n;
  for (size_t back = 0; from > std::max(post_begin, i) && back < tail_keep; --from) back += LineSize(pieces[from - 1]);
  for (size_t j = from; j < n; ++j) show(pieces[j]);
  out->left_out = count - out->ends.size();
  return out;
}

Error Errors::Frozen(std::vector<Error> errors, std::vector<std::string> texts) {
  auto list = std::make_shared<Errors>();
  list->written_ = Write(errors, std::move(texts));
  list->errors_ = std::move(errors);
  return Error(std::move(list));
}

std::string Errors::Text() const {
  if (written_) return written_->text;
  return Write(errors_, {})->text;
}

Error Errors::Deduplicate() const {
  if (errors_.empty()) return Error();
  std::unordered_map<std::string, size_t> slot;  // text -> index in out
  std::vector<Error> out;
  std::vector<std::string> texts;
  for (const auto& e : errors_) {
    std::string text = e.Text();
    auto [it, fresh] = slot.try_emplace(text, out.size());
    if (fresh) {
      out.push_back(e);
      texts.push_back(std::move(text));
    } else {
      out[it->second] = e;
    }
  }
  return Frozen(std::move(out), std::move(texts));
}

Error Errors::ToError() const {
  if (errors_.empty()) return Error();
  return Frozen(errors_, {});
}

}  // namespace multierr
