#include "core/backup/shell_script.h"

namespace quarn::ShellScript {

using Json = nlohmann::json;

std::string json(const Json& value) {
    // nlohmann keeps object keys sorted (std::map) and never escapes the solidus.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string wrap(const Json& opts, std::string_view call) {
    std::string s;
    s += "const opts = " + json(opts) + ";\n";
    s += "try {\n";
    s += "  ";
    s += call;
    s += ";\n";
    s += "  println(" + json(std::string(okMarker)) + ");\n";
    s += "} catch (e) {\n";
    s += "  println(" + json(std::string(errorMarker)) + " + (e.message || String(e)));\n";
    s += "  throw e;\n";
    s += "}\n";
    return s;
}

std::string importTable(const std::string& file, const std::string& schema, const std::string& table,
                        const std::string& dialect, bool skipHeader, const std::vector<std::string>& columns,
                        bool replaceDuplicates, int threads) {
    Json opts = Json::object();
    opts["schema"] = schema;
    opts["table"] = table;
    opts["dialect"] = dialect;
    opts["skipRows"] = skipHeader ? 1 : 0;
    opts["threads"] = threads < 1 ? 1 : threads;
    opts["showProgress"] = true;
    opts["replaceDuplicates"] = replaceDuplicates;
    if (!columns.empty()) opts["columns"] = columns;
    return wrap(opts, "util.importTable(" + json(file) + ", opts)");
}

}  // namespace quarn::ShellScript
