#include "workflows/yaml.h"

namespace nimb::workflows::yaml {

std::string Node::position() const { return fmt::format("line {}, column {}", line, column); }

nimb::Result<Document> parse(std::string_view, const Limits&) {
  return errorf("yaml reader not built yet");
}
nimb::Result<expressions::Value> toValue(const Node&) { return errorf("yaml reader not built yet"); }
nimb::Result<std::string> toString(const Node&) { return errorf("yaml reader not built yet"); }
nimb::Result<std::vector<std::string>> toStringList(const Node&) { return errorf("yaml reader not built yet"); }
nimb::Result<bool> toBool(const Node&) { return errorf("yaml reader not built yet"); }
nimb::Result<int64_t> toInt(const Node&) { return errorf("yaml reader not built yet"); }
nimb::Result<double> toFloat(const Node&) { return errorf("yaml reader not built yet"); }
const Node* lookup(const Node&, std::string_view) { return nullptr; }

}  // namespace nimb::workflows::yaml
