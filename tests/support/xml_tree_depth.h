// The depth of a tree TinyXML built, measured without recursion, so that a tree deeper than
// the parse limit can still be measured.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include <tinyxml.h>

namespace qtest {

struct TreeDepth {
    // The deepest level of an element (the root element is level 1).
    int deepestElement = 0;
    // The deepest level of a node that is not text.
    int deepestNonText = 0;
};

inline TreeDepth MeasureTree(const TiXmlNode& document)
{
    TreeDepth depth;
    std::vector<std::pair<const TiXmlNode*, int>> todo;
    for (const TiXmlNode* child = document.FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        todo.emplace_back(child, 1);
    }
    while (!todo.empty()) {
        const auto [node, level] = todo.back();
        todo.pop_back();
        if (node->ToElement() != nullptr) {
            depth.deepestElement = std::max(depth.deepestElement, level);
        }
        if (node->ToText() == nullptr) {
            depth.deepestNonText = std::max(depth.deepestNonText, level);
        }
        for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
             child = child->NextSibling()) {
            todo.emplace_back(child, level + 1);
        }
    }
    return depth;
}

}  // namespace qtest
