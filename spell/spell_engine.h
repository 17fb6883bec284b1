// The identifiers of correction engines, cloud providers and cloud models, and the fixed
// catalogue of models a user can choose. Raw values are what the settings store.
// Example: CloudProvider::openai.model("claude-sonnet-5-5") falls back to "gpt-6-luna".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorim {

enum class CloudProvider { claude, openai, gemini };
inline constexpr CloudProvider kAllCloudProviders[] = {CloudProvider::claude, CloudProvider::openai,
                                                       CloudProvider::gemini};

// The engine that corrects spelling. `automatic` is the stored "auto".
enum class SpellEngine { automatic, onDevice, claude, openai, gemini };
inline constexpr SpellEngine kAllSpellEngines[] = {SpellEngine::automatic, SpellEngine::onDevice,
                                                   SpellEngine::claude, SpellEngine::openai,
                                                   SpellEngine::gemini};

struct CloudModel {
  std::string id;     // sent to the provider's API
  std::string label;  // display name
  std::string note;   // shown beside the label
  bool recommended;
  bool operator==(const CloudModel&) const = default;
};

// "auto", "onDevice", "claude", "openai", "gemini"; parsing is exact (case-sensitive).
std::string_view rawValue(SpellEngine engine);
std::optional<SpellEngine> spellEngineFromRaw(std::string_view raw);
// The provider with the same raw value, or none for auto and onDevice.
std::optional<CloudProvider> cloud(SpellEngine engine);

// "claude", "openai", "gemini".
std::string_view rawValue(CloudProvider provider);
std::optional<CloudProvider> cloudProviderFromRaw(std::string_view raw);
// "Claude", "ChatGPT", "Gemini".
std::string_view name(CloudProvider provider);
// "Anthropic", "OpenAI", "Google".
std::string_view company(CloudProvider provider);
// The provider's documented key prefix followed by "…".
std::string_view keyPlaceholder(CloudProvider provider);
// The page where the user creates a key, without scheme.
std::string_view consoleURL(CloudProvider provider);

// The provider's catalogue rows; the first is its default.
const std::vector<CloudModel>& models(CloudProvider provider);
const std::string& defaultModel(CloudProvider provider);
// The preferred identifier when it is one of the provider's models, its default otherwise.
std::string model(CloudProvider provider, std::optional<std::string_view> preferred);

}  // namespace sorim
