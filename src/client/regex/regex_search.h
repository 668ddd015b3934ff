// Whether a compiled expression occurs anywhere in a text, found in one pass over the text.
//
// The automaton's states are built as the text needs them and kept (within a memory bound) for
// the bytes that follow, so a text costs about one step per byte once its states are known, and
// at most the expression's size per byte while they are new. Every search has a budget of
// steps: a search that would take more stops and says so, whatever the text and expression.
#pragma once

#include <cstdint>
#include <string>

#include "client/regex/regex_program.h"

namespace dz {

namespace regex {

enum class SearchResult { kFound, kNotFound, kOverBudget };

// Searches `text` for `program`, taking the steps it uses from `*steps_left`.
SearchResult Search(const Program& program, const std::string& text, uint64_t* steps_left);

}  // namespace regex

}  // namespace dz
