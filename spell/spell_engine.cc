#include "spell/spell_engine.h"

#include <array>

namespace sorim {
namespace {

struct ProviderInfo {
  std::string_view raw, name, company, keyPlaceholder, consoleURL;
};

constexpr std::array<ProviderInfo, 3> kProviders = {{
    {"claude", "Claude", "Anthropic", "sk-ant-…", "console.anthropic.com/settings/keys"},
    {"openai", "ChatGPT", "OpenAI", "sk-…", "platform.openai.com/api-keys"},
    {"gemini", "Gemini", "Google", "AIza…", "aistudio.google.com/app/apikey"},
}};

const ProviderInfo& info(CloudProvider provider) { return kProviders[static_cast<size_t>(provider)]; }

constexpr std::array<std::string_view, 5> kEngineRaw = {"auto", "onDevice", "claude", "openai",
                                                         "gemini"};

}  // namespace

std::string_view rawValue(SpellEngine engine) { return kEngineRaw[static_cast<size_t>(engine)]; }

std::optional<SpellEngine> spellEngineFromRaw(std::string_view raw) {
  for (SpellEngine engine : kAllSpellEngines)
    if (rawValue(engine) == raw) return engine;
  return std::nullopt;
}

std::optional<CloudProvider> cloud(SpellEngine engine) {
  switch (engine) {
    case SpellEngine::claude:
      return CloudProvider::claude;
    case SpellEngine::openai:
      return CloudProvider::openai;
    case SpellEngine::gemini:
      return CloudProvider::gemini;
    case SpellEngine::automatic:
    case SpellEngine::onDevice:
      break;
  }
  return std::nullopt;
}

std::string_view rawValue(CloudProvider provider) { return info(provider).raw; }

std::optional<CloudProvider> cloudProviderFromRaw(std::string_view raw) {
  for (CloudProvider provider : kAllCloudProviders)
    if (rawValue(provider) == raw) return provider;
  return std::nullopt;
}

std::string_view name(CloudProvider provider) { return info(provider).name; }
std::string_view company(CloudProvider provider) { return info(provider).company; }
std::string_view keyPlaceholder(CloudProvider provider) { return info(provider).keyPlaceholder; }
std::string_view consoleURL(CloudProvider provider) { return info(provider).consoleURL; }

const std::vector<CloudModel>& models(CloudProvider provider) {
  static const std::array<std::vector<CloudModel>, 3> catalogue = {{
      {{"claude-haiku-5-5", "Claude Haiku 5.5", "추천 · 빠르고 저렴", true},
       {"claude-sonnet-5-5", "Claude Sonnet 5.5", "더 정확 · 약 20배 비쌈", false}},
      {{"gpt-6-luna", "GPT-6 Luna", "추천 · 빠르고 저렴", true},
       {"gpt-6.1-terra", "GPT-6.1 Terra", "더 정확 · 약 10배 비쌈", false}},
      {{"gemini-3.5-flash-lite", "Gemini 3.5 Flash-Lite", "추천 · 빠르고 저렴", true},
       {"gemini-3.6-flash", "Gemini 3.6 Flash", "더 정확 · 더 비쌈", false}},
  }};
  return catalogue[static_cast<size_t>(provider)];
}

const std::string& defaultModel(CloudProvider provider) { return models(provider).front().id; }

std::string model(CloudProvider provider, std::optional<std::string_view> preferred) {
  if (preferred) {
    for (const auto& row : models(provider))
      if (row.id == *preferred) return row.id;
  }
  return defaultModel(provider);
}

}  // namespace sorim
