#include "platform/LanguageModel.hpp"

namespace {

// No on-device model ships with this desktop: say so, and refuse every session.
class NoModel final : public LanguageModel {
public:
    Availability availability() const override { return Availability::unsupported; }
    std::unique_ptr<Session> session(const std::string&) override { throw Unsupported(); }
};

}  // namespace

std::shared_ptr<LanguageModel> LanguageModel::system() {
    static const std::shared_ptr<LanguageModel> model = std::make_shared<NoModel>();
    return model;
}
