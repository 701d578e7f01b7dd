// Parsing a typical large answer (GetProfiles, about 20 KB) into a tree: ours against
// libxml2's xmlReadMemory on the same bytes. Our parser cuts its input, so every iteration
// of ours copies the answer into a scratch buffer first and that copy is counted.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hxml.h"
#include "xml_node.h"

namespace {

// The file is read once, on the first call, and the same string serves every benchmark after that.
// A file that cannot be opened leaves the string empty rather than throwing, so callers test for
// empty.
const std::string& answer()
{
    static const std::string text = [] {
        std::ifstream f(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/2bad/device-2/media.GetProfiles.xml",
                        std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }();
    return text;
}

void BM_XmlTree(benchmark::State& state)
{
    const std::string& text = answer();
    if (text.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    // Sized to the text exactly, with no terminating NUL: the parser learns where the input ends
    // from the length alone.
    std::vector<char> buf(text.size());
    for (auto _ : state) {
        memcpy(buf.data(), text.data(), text.size());
        XML_NODE* root = xxx_hxml_parse(buf.data(), (int)text.size());
        if (!root) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(root);
        // Freed inside the timed loop, so the figure covers building and releasing the tree, as
        // xmlFreeDoc does for libxml2.
        xml_node_del(root);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_XmlTree);

void BM_XmlTokenizerOnly(benchmark::State& state)
{
    const std::string& text = answer();
    std::vector<char> buf(text.size());
    HXML_CTX ctx;
    for (auto _ : state) {
        memcpy(buf.data(), text.data(), text.size());
        // One context serves all iterations. Clearing it drops what the last parse left, and must
        // come before the pointers are set or it would wipe them.
        memset(&ctx, 0, sizeof(ctx));
        ctx.xml_start = ctx.ptr = buf.data();
        ctx.xml_end = buf.data() + text.size();
        int rc = hxml_parse(&ctx);
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_XmlTokenizerOnly);

void BM_Libxml2ReadMemory(benchmark::State& state)
{
    const std::string& text = answer();
    if (text.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    // Sets up libxml2's global state before timing starts, so the first iteration does not pay for
    // it.
    xmlInitParser();
    for (auto _ : state) {
        // The input is const and read in place, so no scratch copy is needed. "answer.xml" only
        // names the document; no such file is opened.
        xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), "answer.xml", NULL, 0);
        if (!doc) {
            state.SkipWithError("libxml2 parse failed");
            return;
        }
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_Libxml2ReadMemory);

}  // namespace
