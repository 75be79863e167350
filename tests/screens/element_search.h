/*
 * Finds nodes in a ui::Element tree by type, text or label. collect does the walking, all_of
 * starts it with an empty list, and text_contents and button_labelled work on what all_of returns.
 * Apart from the copied strings, results point into the tree passed in, so they hold only while
 * that tree lives unchanged.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ui/element.h"

namespace quorveen::testing {

// Every node of kind T in the tree, depth first, in reading order.
template <typename T>
void collect(const ui::Element& element, std::vector<const T*>& found) {
  std::visit(
      [&](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, T>) {
          found.push_back(&node);
        }
        // A node type with a children member is descended into without being named here. One that
        // holds its child differently, as Container does, needs its own branch, or its subtree is
        // silently left out.
        if constexpr (requires { node.children; }) {
          for (const ui::Element& child : node.children) {
            collect(child, found);
          }
        }
        if constexpr (std::is_same_v<Node, ui::Container>) {
          collect(*node.child, found);
        }
      },
      static_cast<const ui::Element::variant&>(element));
}

template <typename T>
std::vector<const T*> all_of(const ui::Element& root) {
  std::vector<const T*> found;
  collect(root, found);
  return found;
}

inline std::vector<std::string> text_contents(const ui::Element& root) {
  std::vector<std::string> contents;
  for (const ui::Text* text : all_of<ui::Text>(root)) {
    contents.push_back(text->content);
  }
  return contents;
}

// The one button with this label; throws (failing the test) when there is none or several.
inline const ui::Button& button_labelled(const ui::Element& root, std::string_view label) {
  const ui::Button* match = nullptr;
  for (const ui::Button* button : all_of<ui::Button>(root)) {
    if (button->label == label) {
      if (match != nullptr) {
        throw std::logic_error("several buttons labelled " + std::string{label});
      }
      match = button;
    }
  }
  if (match == nullptr) {
    throw std::logic_error("no button labelled " + std::string{label});
  }
  return *match;
}

// Throws std::bad_variant_access when the element holds another type, which fails the running
// test.
template <typename T>
const T& as(const ui::Element& element) {
  return std::get<T>(element);
}

}  // namespace quorveen::testing
