// The JSON cell tree on arbitrary bytes: it must never crash or overflow the stack; validation
// agrees with parsing; and whatever parses gives the same tree again from its minified and pretty forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/data/json_node.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quarn::JSONNode;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = JSONNode::parse(text);
    if (JSONNode::validationError(text).has_value() == tree.has_value()) std::abort();
    if (!tree) return 0;
    auto minified = JSONNode::minified(text);
    auto pretty = JSONNode::pretty(text);
    if (!minified || !pretty) std::abort();
    if (JSONNode::parse(*minified) != tree || JSONNode::parse(*pretty) != tree) std::abort();
    return 0;
}
