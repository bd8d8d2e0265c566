#include "platform/WmiTables.h"

#include <cctype>
#include <sstream>

namespace platform {

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class TableWmiServices final : public IWmiServices {
 public:
  explicit TableWmiServices(WmiNamespaceAnswers answers) : answers_(std::move(answers)) {}

  HResult setProxyBlanket() override { return answers_.proxyBlanket; }

  HResult execQuery(const std::string& language, const std::string& query, std::vector<WmiObject>& rows) override {
    rows.clear();
    if (failed(answers_.query)) return answers_.query;
    if (upper(language) != "WQL") return wbem::kInvalidQueryType;
    const std::optional<std::string> className = wqlSelectAllClass(query);
    if (!className) return wbem::kInvalidQuery;
    for (const auto& [name, classRows] : answers_.classes) {
      if (upper(name) == upper(*className)) {
        rows = classRows;
        return hresult::kOk;
      }
    }
    return wbem::kInvalidClass;
  }

 private:
  WmiNamespaceAnswers answers_;
};

}  // namespace

std::optional<std::string> wqlSelectAllClass(const std::string& query) {
  std::istringstream words(query);
  std::string select, star, from, className, rest;
  if (!(words >> select >> star >> from >> className) || (words >> rest)) return std::nullopt;
  if (upper(select) != "SELECT" || star != "*" || upper(from) != "FROM") return std::nullopt;
  for (char c : className) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
  }
  return className;
}

std::unique_ptr<IWmiServices> makeTableWmiServices(WmiNamespaceAnswers answers) {
  return std::make_unique<TableWmiServices>(std::move(answers));
}

}  // namespace platform
