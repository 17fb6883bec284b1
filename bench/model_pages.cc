// sorim-model-pages [--keys N] CORPUS...: types the lines of the corpora (as the simulator does,
// through a sentence buffer with code protection) until N keys (default 20000) have been typed,
// then prints, for every table of the compiled model, how many of its pages the process has
// resident, and the resident memory of the process and of the model's mapping.
// Example: sorim-model-pages tools/corpus/everyday.txt tests/corpus/dev_chat.txt
// Resident pages come from /proc/self/pagemap (the present bit, readable without privileges).
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/langid/compiled_model.h"
#include "engine/langid/engine.h"
#include "engine/simulation/simulation.h"

namespace {

constexpr uint64_t kPage = 4096;

struct Mapping {
  uint64_t start = 0;
  std::string path;
};

// The read-only mapping of the compiled model file, from /proc/self/maps.
Mapping modelMapping() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const std::string name(sorim::Engine::kCompiledModelFile);
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos || !line.ends_with("/" + name)) continue;
    Mapping m;
    m.start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    m.path = line.substr(slash);
    return m;
  }
  return {};
}

// A field of /proc/self/status or of the model's entry in /proc/self/smaps, in kB.
uint64_t statusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

uint64_t mappingRssKb(uint64_t start) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
      inside = std::stoull(line.substr(0, line.find('-')), nullptr, 16) == start;
    } else if (inside && line.starts_with("Rss:")) {
      return std::stoull(line.substr(4));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t wanted = 20000;
  std::vector<std::string> corpora;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keys" && i + 1 < argc) {
      wanted = std::stoull(argv[++i]);
    } else {
      corpora.push_back(arg);
    }
  }
  if (corpora.empty()) {
    std::cerr << "usage: sorim-model-pages [--keys N] CORPUS...\n";
    return 2;
  }
  const sorim::IntentClassifier& classifier = sorim::Engine::classifier();
  const Mapping mapping = modelMapping();
  if (mapping.path.empty()) {
    std::cerr << "sorim-model-pages: the compiled model is not mapped (built from the lists?)\n";
    return 1;
  }
  const uint64_t rssLoaded = statusKb("VmRSS"), modelLoaded = mappingRssKb(mapping.start);

  uint64_t keys = 0;
  for (const auto& corpus : corpora) {
    std::ifstream in(corpus, std::ios::binary);
    if (!in) {
      std::cerr << "sorim-model-pages: cannot read " << corpus << '\n';
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& line : sorim::Simulation::lines(text.str())) {
      if (keys >= wanted) break;
      for (const auto& token : sorim::Simulation::tokenize(line))
        keys += token.keys ? token.keys->size() : 1;
      sorim::Simulation::run(line, classifier, true);
    }
  }

  std::ifstream file(mapping.path, std::ios::binary);
  std::string header(kPage, '\0');
  file.read(header.data(), static_cast<std::streamsize>(header.size()));
  header.resize(static_cast<size_t>(file.gcount()));
  const auto sections = sorim::CompiledModel::layout(header);
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  const auto present = [&](uint64_t address) {
    uint64_t entry = 0;
    if (::pread(pagemap, &entry, sizeof entry, static_cast<off_t>(address / kPage * 8)) !=
        sizeof entry)
      return uint64_t{0};
    return (entry >> 63) & 1;
  };
  std::printf("keys typed %" PRIu64 "\n", keys);
  std::printf("%-13s %-16s %7s %7s\n", "model", "table", "pages", "present");
  uint64_t total = 0, totalPresent = 0;
  for (const auto& s : sections) {
    if (s.bytes == 0) continue;
    const uint64_t first = (mapping.start + s.offset) / kPage;
    const uint64_t end = (mapping.start + s.offset + s.bytes + kPage - 1) / kPage;
    uint64_t count = 0;
    for (uint64_t page = first; page < end; ++page) count += present(page * kPage);
    total += end - first;
    totalPresent += count;
    std::printf("%-13s %-16s %7" PRIu64 " %7" PRIu64 "\n", s.model.c_str(), s.table.c_str(),
                end - first, count);
  }
  std::printf("tables: %" PRIu64 " pages, %" PRIu64 " present (%" PRIu64 " kB)\n", total,
              totalPresent, totalPresent * kPage / 1024);
  std::printf("model mapping Rss: %" PRIu64 " kB after loading, %" PRIu64 " kB after typing\n",
              modelLoaded, mappingRssKb(mapping.start));
  std::printf("process VmRSS: %" PRIu64 " kB after loading, %" PRIu64 " kB after typing\n",
              rssLoaded, statusKb("VmRSS"));
  return 0;
}
