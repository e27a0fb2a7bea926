// One builtin call in the two forms compiled code gives its arguments, run
// through the real executor with the process's builtin table and global
// functions:
//
//   literal   every argument is a primitive inside the call's own argument
//             list ([1,2,3].difference([2])): the handler gets a value that
//             lives only as long as it holds it;
//   computed  every argument is a ref to a chunk of its own, whose value the
//             executor's result cache keeps alive.
//
// A handler that keeps a pointer or view into an argument's value past the
// value's last owner reads freed memory in the literal form only, which the
// sanitized test build reports; a handler that answers the two forms
// differently shows it in the texts.
//
//   ExpectBothForms({{"difference", ListOf(int, {1, 2, 3}), "difference", types::Array(types::Int()),
//                     {ListOf(int, {2})}, "[]int [1,3]"}});
#pragma once

#include <string>
#include <vector>

#include "llx/builtins/executor.h"
#include "llx/rawdata.h"
#include "types/types.h"

namespace llx::testing {

// A call of the row `key` (the chunk's id: a name, or an operator with its
// right-hand type) on `bound`, declared of `type`, with `args`.
struct RowCall {
  std::string what;
  RawDataPtr bound;
  std::string key;
  types::Type type;
  std::vector<RawDataPtr> args;
  std::string want;  // the reported value as the result sink prints it
  // What the computed form reports, for the few rows that read an argument
  // from the chunk as it stands (an index or key computed at run time is
  // refused there); empty: `want`.
  std::string computed_want = {};
  // What the execution may build.
  builtins::BuildBounds bounds = {};
};

// What the call reported in each form (the sink's text: "int 5",
// "bool error: ...", "none" when nothing came).
struct Forms {
  std::string literal;
  std::string computed;
};
Forms RunBothForms(const RawDataPtr& bound, const std::string& key, const types::Type& type,
                   const std::vector<RawDataPtr>& args, const builtins::BuildBounds& bounds = {});

// Each call reports `want` in both forms.
void ExpectBothForms(const std::vector<RowCall>& calls);

}  // namespace llx::testing
