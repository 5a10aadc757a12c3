/*
 * Compares the embedded SPIR-V modules with hand-written tables of the interface that the
 * pipelines and push constants rely on. Each module is written to a temporary file, reflected by
 * spirv-cross and flattened by a small python3 script into lines of text, one fact a line. The
 * tables hold the same kind of lines, so checking is plain string lookup, and a change to the
 * script's output format has to be carried into the tables. Resources are also parsed back into
 * set, binding and kind and held against a descriptor layout. A second test disassembles mesh
 * modules with spirv-dis and counts a decoration. The three tools must be installed for the tests
 * to pass.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/shader_code.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// spirv-cross reads each embedded module; python3 only turns its JSON into one fact a line.
constexpr const char* kFlatten = R"(import json, sys
d = json.load(open(sys.argv[1]))
types = d.get('types', {})
for kind in ('ssbos', 'textures', 'images', 'ubos'):
    for r in d.get(kind, []):
        print('resource', kind, r['set'], r['binding'], r['name'], 'readonly' if r.get('readonly') else '-', r.get('format', '-'))
for p in d.get('push_constants', []):
    t = types[p['type']]
    for m in t['members']:
        print('push', t['name'], m['name'], m['offset'])
for c in d.get('specialization_constants', []):
    print('spec', c['id'], c['name'], c['default_value'])
for e in d['entryPoints']:
    if 'workgroup_size' in e:
        print('workgroup', *e['workgroup_size'])
for o in d.get('outputs', []):
    print('output', o['name'], o['location'], o.get('index', 0))
for i in d.get('inputs', []):
    print('input', i['name'], i['location'])
)";

// Turns a module into fact lines such as "push Params bp 0" (block, member, byte offset) or
// "resource ssbos 3 1 MeshHeader readonly -" (kind, set, binding, name, access, format), where "-"
// marks an absent value. A tool failure is recorded with ADD_FAILURE and gives an empty list,
// since ASSERT cannot be used in a function that returns a value.
std::vector<std::string> Facts(const ps2gpu::ShaderCode& code) {
  const fs::path folder = fs::path(testing::TempDir()) / "reflection";
  fs::create_directories(folder);
  // Named after the module, so modules do not overwrite each other's files and the last output
  // stays on disk for inspection.
  const fs::path spv = folder / (std::string(code.name) + ".spv");
  const fs::path json = folder / (std::string(code.name) + ".json");
  // count is in 32-bit words, so the byte length is four times that. The temporary stream closes
  // at the end of this statement, so the file is complete before spirv-cross opens it.
  std::ofstream(spv, std::ios::binary)
      .write(reinterpret_cast<const char*>(code.words),
             static_cast<std::streamsize>(code.count * 4));
  auto run = [](const std::vector<std::string>& argv, std::string* out) {
    ps2host::platform::SpawnOptions options;
    options.captureOutput = true;
    std::string error;
    auto child = ps2host::platform::SpawnProcess(argv, options, &error);
    if (child == nullptr) return false;
    std::string text;
    // Read before waiting: a child that fills its output pipe would otherwise block while the
    // parent waits for it to exit.
    child->ReadOutput(&text);
    // Starts at -1, so an exit code that is not filled in counts as failure.
    int code = -1;
    child->Wait(-1, &code);
    if (out != nullptr) *out = text;
    return code == 0;
  };
  std::vector<std::string> facts;
  // The JSON goes to a file, so the tool's captured output is dropped by passing nullptr.
  if (!run({"spirv-cross", spv.string(), "--reflect", "--output", json.string()}, nullptr)) {
    ADD_FAILURE() << "spirv-cross failed on " << code.name;
    return facts;
  }
  std::string text;
  if (!run({"python3", "-c", kFlatten, json.string()}, &text)) {
    ADD_FAILURE() << "no reflection of " << code.name;
    return facts;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) facts.push_back(line);
  return facts;
}

// The descriptor type of each (set, binding) in a pipeline layout, as the shader set makes it.
using Layout = std::map<std::pair<int, int>, std::string>;
// Set 0 as the compute modules on GS memory see it: four storage buffers. The layouts below build
// on it by With, and globals in one file are initialised in order, so it has to stay above them.
const Layout kMemory = {{{0, 0}, "ssbos"}, {{0, 1}, "ssbos"}, {{0, 2}, "ssbos"}, {{0, 3}, "ssbos"}};
// Adds bindings to a copy of the base; an entry with the same set and binding replaces the old
// one. For example, kImage is the four buffers of kMemory plus a storage image at set 1, binding
// 0.
Layout With(Layout base, std::initializer_list<std::pair<std::pair<int, int>, std::string>> more) {
  for (const auto& m : more) base[m.first] = m.second;
  return base;
}
// Shared by the vertex, mesh and fragment modules. A module need not use every binding, but a
// resource outside this map fails the test.
const Layout kGraphics = {{{0, 0}, "textures"}, {{0, 1}, "textures"}, {{1, 0}, "ssbos"},
                          {{2, 0}, "textures"}, {{2, 1}, "textures"}, {{3, 0}, "ssbos"},
                          {{3, 1}, "ssbos"}};
// Differs from kDepthRead only in the kind at set 1, binding 0: a storage image here, a sampled
// texture there.
const Layout kImage = With(kMemory, {{{1, 0}, "images"}});
const Layout kDepthRead = With(kMemory, {{{1, 0}, "textures"}});
const Layout kShuffle = {{{0, 0}, "images"}, {{1, 0}, "textures"}};
const Layout kUpscale = {{{0, 0}, "textures"}, {{0, 1}, "images"}};

// The number is the member's byte offset. Members are 4 bytes apart, so inserting one in the
// middle shifts the rest and breaks the rows that use this block.
const std::vector<std::string> kSwizzleBlock = {
    "push Params bp 0",         "push Params bw 4",           "push Params psm 8",
    "push Params cols 12",      "push Params rows 16",        "push Params stride 20",
    "push Params to_memory 24", "push Params depth 28",       "push Params row0 32",
    "push Params scale 36",     "push Params keep_colour 40", "push Params col0 44"};
const std::vector<std::string> kSwizzleSpecs = {
    "spec 0 specialized_format 4294967295", "spec 1 specialized_direction 4294967295",
    "spec 2 specialized_scale 0", "spec 3 specialized_depth 4294967295"};
// Begins at byte 16 because the vertex stage's Target block sits in front, with size at 0 and edge
// at 8 in the gs_vertex row. The list also carries the specialisation constant kFeatures, so rows
// that join it check both.
const std::vector<std::string> kUbershaderBlock = {
    "push Params textured 16",    "push Params tfx 20",         "push Params tcc 24",
    "push Params atst 28",        "push Params aref 32",        "push Params fix_factor 36",
    "push Params fix 40",         "push Params afail 44",       "push Params fge 48",
    "push Params fogcol 52",      "push Params pabe 56",        "push Params bilinear 60",
    "push Params wms 64",         "push Params wmt 68",         "push Params minu 72",
    "push Params maxu 76",        "push Params minv 80",        "push Params maxv 84",
    "push Params tw 88",          "push Params th 92",          "push Params tex_format 96",
    "push Params texa 100",       "push Params image_size 104", "push Params logic 108",
    "push Params keep 112",       "push Params scale 116",      "push Params blend_ops 120",
    "spec 0 kFeatures 4294967295"};

// One row: the module's name as FindShader knows it, the layout its resources must fit, and the
// facts that must appear. An empty layout, as for fullscreen_vertex, means the module may use no
// resource.
struct ModuleCase {
  const char* name;
  Layout layout;
  std::vector<std::string> facts;
};

// Takes the first list by value, so the shared constant lists stay unchanged and calls can be
// nested.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// For compute modules with 8 x 8 groups; patch and fma_probe write out their own sizes instead.
const std::vector<std::string> kGroup8x8 = {"workgroup 8 8 1"};
// Two storage images, then five sampled textures, matching the resource lines kTarget to
// kStencilTex below binding by binding.
const Layout kEffect = {{{0, 0}, "images"},   {{0, 1}, "images"},   {{0, 2}, "textures"},
                        {{0, 3}, "textures"}, {{0, 4}, "textures"}, {{0, 5}, "textures"},
                        {{0, 6}, "textures"}};
// Every effect shader: the 120-byte block and 8 x 8 groups, with the bindings it reads.
std::vector<std::string> EffectFacts(std::initializer_list<const char*> bindings) {
  // The offsets 0, 16 and 32 pin the start of each member shared by the effect shaders; what
  // varies between them is the list of bindings.
  std::vector<std::string> facts = {"push Params rect 0", "push Params size 16", "push Params p 32",
                                    "workgroup 8 8 1"};
  for (const char* b : bindings) facts.push_back(b);
  return facts;
}
// These must match the script's output to the character. The last two fields are access and
// format: neither image is marked read-only, so "-" comes before the format, and sampled textures
// have "-" for both.
constexpr const char* kTarget = "resource images 0 0 target - rgba8";
constexpr const char* kDst = "resource images 0 1 dst - rgba16f";
constexpr const char* kTargetTex = "resource textures 0 2 target_tex - -";
constexpr const char* kDepthTex = "resource textures 0 3 depth_tex - -";
constexpr const char* kSrcA = "resource textures 0 4 src_a - -";
constexpr const char* kSrcB = "resource textures 0 5 src_b - -";
constexpr const char* kStencilTex = "resource textures 0 6 stencil_tex - -";
// The four outputs take locations 0 to 3, which is why the lit varyings start at 4.
const std::vector<std::string> kMeshOutputs = {"output shade 0 0", "output coordinate 1 0",
                                               "output fog_out 2 0", "output range_out 3 0",
                                               "push Target size 0"};

// The lit forms' extra varyings at locations 4 to 9, as the vertex stage writes them and the
// fragment stage reads them. The blend form has no detail map, so no highlight and no eye.
std::vector<std::string> LitVaryings(bool output, bool eye = true) {
  std::vector<std::string> facts;
  int location = 4;
  for (const char* name :
       {"lit_place", "lit_normal", "lit_colour", "lit_on", "lit_program", "lit_eye"}) {
    // The location advances before the skip, so a left-out name would still use up its number and
    // the others would keep theirs.
    const std::string at = std::to_string(location++);
    if (!eye && std::string_view(name) == "lit_eye") continue;
    // Outputs end in a blend index and inputs do not, as the script prints them: lit_place gives
    // "output lit_place 4 0" or "input lit_place 4".
    facts.push_back(output ? std::string("output ") + name + " " + at + " 0"
                           : std::string("input ") + name + " " + at);
  }
  return facts;
}
// Common to the dual and single lit fragments. The blend form builds its own list because it reads
// no lit_eye and has its destination texture, not detail_map, at set 2, binding 0.
const std::vector<std::string> kLitFragment =
    Join(Join(kUbershaderBlock, LitVaryings(false)), {"resource ssbos 3 1 MeshHeader readonly -"});

// One row per embedded module, so a new shader needs a row here. Rows may name just some push
// members, as upscale_plain does with dst_h and gain, because the test looks for the listed facts
// and does not report extra ones. Dual fragments list "factor" at location 0, index 1, next to
// "colour" at index 0: the two sources of dual-source blending. Single forms list colour alone.
std::vector<ModuleCase> Cases() {
  return {
      {"gs_vertex",
       kGraphics,
       {"push Target size 0", "push Target edge 8", "output shade 0 0", "output coordinate 1 0",
        "output fog_out 2 0", "output range_out 3 0"}},
      {"gs_fragment_dual", kGraphics,
       Join(kUbershaderBlock, {"output colour 0 0", "output factor 0 1"})},
      {"gs_fragment_single", kGraphics, Join(kUbershaderBlock, {"output colour 0 0"})},
      {"gs_blend_fragment", kGraphics, kUbershaderBlock},
      {"mesh_room_guard", kGraphics, kMeshOutputs},
      {"mesh_room_default", kGraphics, kMeshOutputs},
      {"mesh_room_exact", kGraphics, kMeshOutputs},
      {"mesh_chars_default", kGraphics, kMeshOutputs},
      {"mesh_chars_exact", kGraphics, kMeshOutputs},
      {"mesh_rw_default", kGraphics, kMeshOutputs},
      {"mesh_rw_exact", kGraphics, kMeshOutputs},
      {"mesh_matrix", kGraphics, kMeshOutputs},
      {"mesh_room_guard_generated", kGraphics, kMeshOutputs},
      {"mesh_room_default_generated", kGraphics, kMeshOutputs},
      {"mesh_room_exact_generated", kGraphics, kMeshOutputs},
      {"mesh_chars_default_generated", kGraphics, kMeshOutputs},
      {"mesh_chars_exact_generated", kGraphics, kMeshOutputs},
      {"mesh_rw_default_generated", kGraphics, kMeshOutputs},
      {"mesh_rw_exact_generated", kGraphics, kMeshOutputs},
      {"mesh_room_lit", kGraphics, Join(kMeshOutputs, LitVaryings(true))},
      {"mesh_chars_lit", kGraphics, Join(kMeshOutputs, LitVaryings(true))},
      {"mesh_lit_fragment_dual", kGraphics,
       Join(kLitFragment,
            {"output colour 0 0", "output factor 0 1", "resource textures 2 0 detail_map - -"})},
      {"mesh_lit_fragment_single", kGraphics,
       Join(kLitFragment, {"output colour 0 0", "resource textures 2 0 detail_map - -"})},
      {"mesh_lit_blend_fragment", kGraphics,
       Join(Join(Join(kUbershaderBlock, LitVaryings(false, false)),
                 {"resource ssbos 3 1 MeshHeader readonly -"}),
            {"resource textures 2 0 destination - -"})},
      {"fullscreen_vertex", {}, {}},
      {"date_fragment", kGraphics, {"push Params datm 16", "resource textures 0 0 target - -"}},
      {"msaa_expand_fragment",
       Layout{{{0, 0}, "textures"}, {{0, 1}, "textures"}},
       {"resource textures 0 0 colour_in - -", "resource textures 0 1 depth_in - -",
        "output colour 0 0"}},
      {"depth_write_fragment",
       kMemory,
       {"push Params bp 0", "push Params scale 36", "resource ssbos 0 0 GsMemory readonly -"}},
      {"swizzle", kMemory, Join(Join(kSwizzleBlock, kSwizzleSpecs), kGroup8x8)},
      {"swizzle_image", kImage,
       Join(Join(Join(kSwizzleBlock, kSwizzleSpecs), kGroup8x8),
            {"resource images 1 0 target - rgba8"})},
      {"depth_read", kDepthRead,
       Join(Join(Join(kSwizzleBlock, kSwizzleSpecs), kGroup8x8),
            {"resource textures 1 0 depth_image - -"})},
      {"shuffle", kShuffle,
       Join(kGroup8x8,
            {"push Params dst_bp 0", "push Params qx0 32", "push Params period 48",
             "push Params src_bp 64", "push Params write16 88", "push Params scale 104"})},
      {"patch", kMemory, {"push Patch words 0", "workgroup 8 1 1"}},
      {"decode", kMemory,
       Join(kGroup8x8, {"push Params tbp 0", "push Params texa_lo 44", "push Params ta1 48",
                        "push Params csa 52", "push Params mode 56", "push Params row0 60"})},
      {"decode_image", kImage,
       Join(kGroup8x8,
            {"push Params mode 56", "push Params row0 60", "resource images 1 0 dst - rgba8"})},
      {"local_copy", kMemory,
       Join(kGroup8x8, {"push Params sbp 0", "push Params dbp 20", "push Params w 40",
                        "push Params h 44", "push Params pass 48"})},
      {"mips", kImage,
       Join(kGroup8x8, {"push Params w 0", "push Params src_row 8", "push Params dst_row 12",
                        "push Params src_h 20", "resource images 1 0 texels - rgba8"})},
      {"upscale_edge", kUpscale,
       Join(kGroup8x8,
            {"push Params src_w 0", "push Params wrap_y 20", "push Params gain 24",
             "resource textures 0 0 src_img - -", "resource images 0 1 dst_img - rgba8"})},
      {"upscale_plain", kUpscale, Join(kGroup8x8, {"push Params dst_h 12", "push Params gain 24"})},
      {"fma_probe",
       Layout{{{0, 0}, "ssbos"}},
       {"push Factors a 0", "push Factors b 4", "workgroup 1 1 1"}},
      {"effect_tint", kEffect, EffectFacts({kTarget})},
      {"effect_ao", kEffect, EffectFacts({kDst, kSrcA})},
      {"effect_blur_x", kEffect, EffectFacts({kDst, kSrcA})},
      {"effect_blur_y", kEffect, EffectFacts({kDst, kSrcA})},
      {"effect_ao_composite", kEffect, EffectFacts({kTarget, kSrcA})},
      {"effect_motion", kEffect, EffectFacts({kDst, kTargetTex, kDepthTex})},
      {"effect_composite", kEffect, EffectFacts({kTarget, kSrcA})},
      {"effect_bright", kEffect, EffectFacts({kDst, kTargetTex, kSrcA})},
      {"effect_upsample", kEffect, EffectFacts({kDst, kSrcA, kSrcB})},
      {"effect_bloom_sharpen", kEffect, EffectFacts({kTarget, kDst, kTargetTex, kSrcA})},
      {"effect_sharpen", kEffect, EffectFacts({kTarget, kDst, kTargetTex})},
      {"effect_history_depth", kEffect, EffectFacts({kDst, kDepthTex})},
      {"effect_depth_of_field", kEffect, EffectFacts({kDst, kTargetTex, kDepthTex})},
      {"effect_reflect_trace", kEffect, EffectFacts({kDst, kTargetTex, kStencilTex})},
      {"effect_reflect_composite", kEffect, EffectFacts({kTarget, kSrcA, kStencilTex})},
      {"effect_ao_depth", kEffect, EffectFacts({kDst, kDepthTex})},
  };
}

// Every embedded module against the shared interface: the resources it uses lie in its layout's
// sets with the layout's descriptor type, storage buffers read by vertex and fragment stages are
// read-only, and its push members, specialisation constants, workgroup size and outputs are those
// of the tables.
TEST(ShaderReflectionTest, EveryModuleMatchesTheSharedInterface) {
  size_t count = 0;
  const ps2gpu::ShaderCode* table = ps2gpu::EmbeddedShaders(&count);
  const std::vector<ModuleCase> cases = Cases();
  // Equal counts, together with finding each row's name below, tie the table to the embedded set:
  // a module added without a row fails here, and a renamed one fails at FindShader.
  ASSERT_EQ(count, cases.size()) << "every embedded module has a row here";
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ps2gpu::ShaderCode* code = ps2gpu::FindShader(c.name);
    ASSERT_NE(code, nullptr);
    const std::vector<std::string> facts = Facts(*code);
    // An empty result is accepted only for a row that expects nothing, such as fullscreen_vertex.
    // Otherwise the reflection failed, and stopping here avoids a long list of missing facts.
    ASSERT_FALSE(facts.empty() && !c.facts.empty());
    // A set, so the order in which the tools print facts does not matter.
    const std::set<std::string> have(facts.begin(), facts.end());
    for (const std::string& expected : c.facts) {
      EXPECT_TRUE(have.count(expected)) << "missing: " << expected;
    }
    // The stage is told from the name: gs_vertex matches "vert", mesh_matrix matches "mesh", and
    // swizzle matches none and counts as compute. A new graphics module needs one of these words
    // in its name to get the read-only check below.
    const bool graphics = std::string(c.name).find("fragment") != std::string::npos ||
                          std::string(c.name).find("vert") != std::string::npos ||
                          std::string(c.name).find("mesh") != std::string::npos;
    for (const std::string& fact : facts) {
      std::istringstream in(fact);
      std::string word, kind, name, access, format;
      int set = -1, binding = -1;
      in >> word;
      // Push, spec, workgroup, input and output facts have other fields and were already compared
      // as text.
      if (word != "resource") continue;
      in >> kind >> set >> binding >> name >> access >> format;
      // For "resource images 1 0 target - rgba8" this looks up {1, 0} and then compares "images"
      // with the layout's kind. The ASSERT has to come before found is dereferenced.
      const auto found = c.layout.find({set, binding});
      ASSERT_NE(found, c.layout.end()) << fact << " lies outside the layout";
      EXPECT_EQ(found->second, kind) << fact;
      // Vulkan allows storage writes from vertex and fragment stages only with optional device
      // features, so buffers there must be declared read-only. Compute modules may write theirs.
      if (kind == "ssbos" && graphics) {
        EXPECT_EQ(access, "readonly") << fact;
      }
      // A format of "-" means the shader declared none, and access without a format depends on
      // optional device features.
      if (kind == "images") {
        EXPECT_NE(format, "-") << "storage images carry a format: " << fact;
      }
    }
  }
  (void)table;
}

// The vector-unit arithmetic keeps its roundings apart: the mesh modules mark it NoContraction.
TEST(ShaderReflectionTest, VectorUnitArithmeticIsNeverContracted) {
  // A fused multiply-add rounds once where separate operations round twice, so a contracted module
  // could give different low bits. The decoration is visible in the disassembly, so the test needs
  // no GPU.
  for (const char* name :
       {"mesh_room_default", "mesh_room_exact", "mesh_room_guard", "mesh_chars_default",
        "mesh_chars_exact", "mesh_rw_default", "mesh_rw_exact", "mesh_room_lit", "mesh_chars_lit",
        "mesh_room_default_generated", "mesh_chars_default_generated",
        "mesh_rw_default_generated"}) {
    const ps2gpu::ShaderCode* code = ps2gpu::FindShader(name);
    ASSERT_NE(code, nullptr);
    const fs::path spv = fs::path(testing::TempDir()) / (std::string(name) + ".spv");
    // Written again here, straight into the temporary folder, because Facts keeps its files in a
    // subfolder and returns no paths.
    std::ofstream(spv, std::ios::binary)
        .write(reinterpret_cast<const char*>(code->words),
               static_cast<std::streamsize>(code->count * 4));
    ps2host::platform::SpawnOptions options;
    options.captureOutput = true;
    auto child = ps2host::platform::SpawnProcess({"spirv-dis", spv.string()}, options);
    ASSERT_NE(child, nullptr);
    std::string text;
    // As in Facts, the output is drained before the wait; a full disassembly is far larger than a
    // pipe may hold.
    child->ReadOutput(&text);
    int exit = -1;
    child->Wait(-1, &exit);
    ASSERT_EQ(exit, 0);
    size_t marks = 0;
    // Counts each occurrence in the text; restarting at at + 1 moves past the match just found, so
    // the loop ends.
    for (size_t at = text.find("NoContraction"); at != std::string::npos;
         at = text.find("NoContraction", at + 1)) {
      ++marks;
    }
    // A floor, not an exact count: it catches a module whose decorations were lost in the build,
    // while shader edits can change the number freely above 100.
    EXPECT_GT(marks, 100u) << name;
  }
}

}  // namespace
