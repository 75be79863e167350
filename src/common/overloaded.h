#pragma once

namespace quorveen {

// A visitor for std::visit built from one lambda per alternative. Where every
// alternative has a lambda of its own and none takes `auto`, adding an
// alternative to the variant fails to compile until it is handled.
template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace quorveen
