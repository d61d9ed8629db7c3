/*
 * Writes zip packages into a temporary folder and loads them with AssetPackage, checking both what
 * a good manifest builds and how a bad one is refused. Tests start from ValidManifest, change one
 * place in it and write it through the fixture together with small PNG pictures. Refusals have to
 * be PackageErrors that begin with the package's name and contain the expected reason. The last
 * tests cover renamed field keys and PackFolder, which writes a package from a folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "PackageFiles.h"
#include "TempDir.h"
#include "platform/assets/Animator.h"
#include "platform/assets/AssetFields.h"
#include "platform/assets/AssetPackage.h"
#include "platform/assets/ComponentRegistry.h"
#include "platform/assets/PackageWriter.h"
#include "platform/loop/Engine.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale::Platform;
using nlohmann::json;

namespace {

// A component with a field of every kind a package can set.
class Probe : public Component {
public:
    SENVALE_COMPONENT(Probe)
    int count = 0;
    float speed = 0;
    bool on = false;
    std::string label;
    Vector3 axis;
    Color tint;
    std::vector<float> weights;
    SceneObject* other = nullptr;
    Image* image = nullptr;
    std::vector<SceneObject*> list;
    // Ownership is shared, so a component that outlives its package keeps the picture alive.
    std::shared_ptr<Texture> picture;
    std::vector<std::shared_ptr<Texture>> frames;
    AnimationCurve curve;
    Gradient gradient;
    int level = 0;
    // Probe makes no copies itself. It only declares, through Fields::Clones, that it would copy
    // this object the given number of times, which is what the budget tests need.
    SceneObject* copyOf = nullptr;
    int copies = 0;
    // A single list of fields for whoever visits them: the names given here are the manifest's
    // keys, so renaming one breaks ValidManifest. Where two numbers follow a value they are its
    // allowed range, 0 to 4 for level.
    void VisitFields(FieldVisitor& v) override {
        v.Value("count", count);
        v.Value("level", level, 0, 4);
        v.Ref("copyOf", copyOf);
        v.Value("copies", copies, 0, 100000);
        Fields::Clones(v, "copyOf", copyOf, copies);
        v.Value("speed", speed);
        v.Value("on", on);
        v.Value("label", label);
        v.Value("axis", axis);
        v.Value("tint", tint);
        v.Value("weights", weights);
        v.Ref("other", other);
        v.Ref("image", image);
        Fields::RefList(v, "list", list);
        Fields::Picture(v, "picture", picture);
        Fields::Pictures(v, "frames", frames);
        Fields::Curve(v, "curve", curve);
        Fields::ColorGradient(v, "gradient", gradient);
    }
};

// Registers the type before the tests run, so that "Probe" in a manifest can be found.
struct Registered {
    Registered() { ComponentRegistry::Register<Probe>("Probe"); }
} registered;

// The base that other tests alter by position, so the order of its arrays matters: component 0 of
// the first asset is the Probe, and its children are Bars, Panel and the copy of Spark. References
// are paths from the asset's root, an empty path means the root itself, and "Panel#Image" picks a
// component on an object.
json ValidManifest() {
    return json::parse(R"({"format": 1, "assets": [
      {"name": "Confetti", "object": {"name": "Confetti", "position": [0, 0.1, 0], "scale": [2, 2, 2],
        "components": [
          {"type": "Probe", "count": 3, "speed": 1.5, "on": true, "label": "hi", "axis": [1, 0, 0],
           "tint": [1, 0, 0], "weights": [0.5, 0.25], "other": "Bars/Bar", "image": "Panel#Image",
           "list": ["Bars", "Bars/Bar", ""], "picture": "red.png", "frames": ["red.png", "blue.png"],
           "curve": [[0, 0], [1, 2]], "gradient": {"colors": [[1, 0, 0, 0], [0, 0, 1, 1]]}}],
        "children": [
          {"name": "Bars", "active": false, "children": [{"name": "Bar",
            "components": [{"type": "SpriteRenderer", "sprite": "red.png", "color": [1, 1, 1, 0.5]}]}]},
          {"name": "Panel", "components": [{"type": "UiRect"}, {"type": "Image", "sprite": "blue.png", "fill": 0.5}]},
          {"asset": "Spark", "name": "Spark1", "position": [1, 0, 0]}]}},
      {"name": "Spark", "object": {"name": "Spark", "components": [{"type": "Probe", "other": "Tip"}],
        "children": [{"name": "Tip"}]}}]})");
}

struct PackageFixture : ::testing::Test {
    Engine engine{{.fixedStep = true, .fps = 30}};
    TempDir dir;
    // Puts the manifest in front of the given files and returns the archive's path. With the
    // default name each call writes the same fx.zip again, so a test that needs two archives at
    // once has to name them.
    std::string Write(const json& manifest, std::vector<std::pair<std::string, std::string>> extra = {},
                      const std::string& name = "fx.zip") {
        extra.insert(extra.begin(), {"manifest.json", manifest.dump()});
        std::string path = dir / name;
        WriteZip(path, extra);
        return path;
    }
    // The two differ in width, 4 against 2, so a test can tell from the size which file a field
    // received.
    std::vector<std::pair<std::string, std::string>> Pictures() {
        return {{"red.png", PngBytes(4, 2, {0, 0, 255, 255})},
                {"blue.png", PngBytes(2, 2, {255, 0, 0, 255})}};
    }
};

} // namespace

TEST_F(PackageFixture, BuildsTheTreeWithFieldsReferencesPicturesAndCopiesOfAssets) {
    auto package = AssetPackage::LoadFromFile(Write(ValidManifest(), Pictures()));
    ASSERT_EQ(package->AssetNames(), (std::vector<std::string>{"Confetti", "Spark"}));
    SceneObject* root = package->LoadAllAssets().front();
    EXPECT_EQ(root->Placement().positionInParent, (Vector3{0, 0.1f, 0}));
    EXPECT_EQ(root->Placement().scaleInParent, (Vector3{2, 2, 2}));
    auto* probe = root->Find<Probe>();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->count, 3);
    EXPECT_FLOAT_EQ(probe->speed, 1.5f);
    EXPECT_TRUE(probe->on);
    EXPECT_EQ(probe->label, "hi");
    EXPECT_EQ(probe->tint, (Color{1, 0, 0, 1})) << "alpha defaults to 1";
    EXPECT_EQ(probe->weights, (std::vector<float>{0.5f, 0.25f}));
    SceneObject* bars = &root->Placement().Find("Bars")->Object();
    SceneObject* bar = &root->Placement().Find("Bars/Bar")->Object();
    EXPECT_FALSE(bars->IsActive());
    EXPECT_EQ(probe->other, bar);
    EXPECT_EQ(probe->image, root->Placement().Find("Panel")->Object().Find<Image>());
    // The empty third entry of the list resolves to the asset's root.
    EXPECT_EQ(probe->list, (std::vector<SceneObject*>{bars, bar, root}));
    ASSERT_NE(probe->picture, nullptr);
    EXPECT_EQ(probe->picture->Width(), 4);
    EXPECT_EQ(probe->picture->Picture().channels(), 4);
    ASSERT_EQ(probe->frames.size(), 2u);
    // Compares pointers, not pixels: a file used by several fields is decoded into a single shared
    // texture.
    EXPECT_EQ(probe->frames[0], probe->picture) << "one picture per file";
    EXPECT_FLOAT_EQ(probe->curve.Evaluate(1), 2);
    // Each colour key ends with its time, so red at 0 and blue at 1 leave half of the red at 0.5.
    EXPECT_FLOAT_EQ(probe->gradient.Evaluate(0.5f).r, 0.5f);
    EXPECT_EQ(bar->Find<SpriteRenderer>()->sprite, probe->picture);
    EXPECT_FLOAT_EQ(root->Placement().Find("Panel")->Object().Find<Image>()->fill, 0.5f);
    // The copy of another asset keeps its references inside itself.
    Transform* spark = root->Placement().Find("Spark1");
    ASSERT_NE(spark, nullptr);
    EXPECT_EQ(spark->positionInParent, (Vector3{1, 0, 0}));
    // Spark1 refers to its own Tip, not to the Tip of the Spark asset it was copied from.
    EXPECT_EQ(spark->Object().Find<Probe>()->other, &spark->Find("Tip")->Object());
    EXPECT_EQ(package->ObjectCount(), 5u + 2u + 2u)
        << "Spark is built for its asset and once more for the copy";
}

TEST_F(PackageFixture, CopiesLiveOnWithTheirPicturesAfterUnload) {
    auto package = AssetPackage::LoadFromFile(Write(ValidManifest(), Pictures()));
    // Counted after loading, so the comparison below sees just the clone, which adds a single root
    // with its children under it.
    const size_t rootsBefore = Scenes::ForNewObjects().Roots().size();
    SceneObject* copy = SceneObject::Clone(*package->LoadAllAssets().front());
    EXPECT_EQ(Scenes::ForNewObjects().Roots().size(), rootsBefore + 1);
    auto* probe = copy->Find<Probe>();
    EXPECT_EQ(probe->other, &copy->Placement().Find("Bars/Bar")->Object())
        << "references point into the copy";
    package->Unload();
    package.reset();
    EXPECT_TRUE(package == nullptr);
    // Probe and its object are read after the package is gone, so nothing in the copy may depend
    // on memory the package owned.
    ASSERT_NE(probe->picture, nullptr);
    EXPECT_EQ(probe->picture->Width(), 4);
    EXPECT_FALSE(probe->picture->Picture().empty());
    engine.RunFrames(2);
}

// Pictures stored and packed, of noise (deflate keeps it as it is) and of a gradient (deflate packs it): each
// decoded as it was written, each refused when a byte of it is damaged in the archive.
TEST_F(PackageFixture, PicturesAreDecodedAsTheyWereWrittenAndADamagedOneIsRefused) {
    cv::Mat noise(67, 45, CV_8UC4), gradient(30, 31, CV_8UC3);
    // The upper bound of randu is exclusive, so bytes run from 0 to 255.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    // At 31 x 30 pixels the largest values are 240, 232 and 59, so none wraps around in a byte.
    for (int y = 0; y < gradient.rows; ++y)
        for (int x = 0; x < gradient.cols; ++x)
            gradient.at<cv::Vec3b>(y, x) = {uchar(x * 8), uchar(y * 8), uchar(x + y)};
    // The level sets how hard the PNG packs its own pixels, which is separate from how the zip
    // packs the entry.
    auto png = [](const cv::Mat& m, int level) {
        std::vector<unsigned char> out;
        cv::imencode(".png", m, out, {cv::IMWRITE_PNG_COMPRESSION, level});
        return std::string(out.begin(), out.end());
    };
    // Covers four combinations: the zip entry stored or deflated, with a picture of four channels
    // or of three.
    for (zip_int32_t method : {ZIP_CM_STORE, ZIP_CM_DEFLATE})
        for (const cv::Mat& picture : {noise, gradient}) {
            SCOPED_TRACE(testing::Message()
                         << "method " << method << ", " << picture.channels() << " channels");
            // Level 0: the PNG stores its pixels too, so that the damage below lies in them.
            const std::string red = png(picture, 0), blue = png(noise, 1);
            const std::string path = dir / "fx.zip";
            WriteZip(path, {{"manifest.json", ValidManifest().dump()}, {"red.png", red}, {"blue.png", blue}},
                     method);
            {
                auto package = AssetPackage::LoadFromFile(path);
                const Probe* probe = package->LoadAllAssets().front()->Find<Probe>();
                ASSERT_EQ(probe->frames.size(), 2u);
                // PNG loses nothing, so the largest difference has to be exactly 0.
                EXPECT_EQ(cv::norm(probe->frames[0]->Picture(), picture, cv::NORM_INF), 0);
                EXPECT_EQ(cv::norm(probe->frames[1]->Picture(), noise, cv::NORM_INF), 0);
            }
            const std::string whole = TempDir::Read(path);
            // Where the picture's pixels lie in the archive: as they are when stored; packed, where the
            // packed data of the entry begins (after the local header that names it).
            const size_t at =
                method == ZIP_CM_STORE ? whole.find(red.substr(0, 64)) : whole.find("red.png") + 7;
            ASSERT_NE(at, std::string::npos);
            // In a stored PNG, offset 20 falls in the height field of the header. Such damage
            // still has to be reported as damage and not as a picture of excessive size. Offset 50
            // lies beyond the header chunk.
            for (size_t offset : {size_t(20), size_t(50)}) {
                SCOPED_TRACE(offset);
                std::string damaged = whole;
                // Flipping one bit makes sure the byte really changes; writing a fixed value might
                // match what was there.
                damaged[at + offset] ^= 0x10;
                TempDir::Write(dir / "damaged.zip", damaged);
                try {
                    AssetPackage::LoadFromFile(dir / "damaged.zip");
                    ADD_FAILURE() << "loaded";
                } catch (const PackageError& e) {
                    // Searching backwards from position 0 tests whether the text starts with this
                    // prefix. The package appears by file name, without its folder.
                    EXPECT_EQ(std::string(e.what()).rfind("package 'damaged.zip': 'red.png' is damaged: ", 0),
                              0u)
                        << e.what();
                }
            }
        }
}

TEST_F(PackageFixture, BadPackagesAreClearLoadErrorsNamingThePackageAndTheFault) {
    // Taken before any load, so objects left behind by a half-built package would show at the end.
    const size_t rootsBefore = Scenes::ForNewObjects().Roots().size();
    // Copies the valid manifest and sets one value at a JSON pointer. Keys that do not exist yet
    // are created, and a last part of "-" appends to an array.
    auto with = [](const char* pointer, json value) {
        json m = ValidManifest();
        m[json::json_pointer(pointer)] = std::move(value);
        return m;
    };
    // Builds arrays inside arrays: writing element 0 of an empty array adds it, and cur then moves
    // into the new one. A hundred turns go well past the limit of 64 levels.
    json deep = json::array();
    json* cur = &deep;
    for (int i = 0; i < 100; ++i)
        cur = &((*cur)[0] = json::array());
    // Each turn wraps the object so far as the child of a new one, giving 21 nested objects. In
    // the manifest that is 44 JSON levels, under the limit of 64, so the object depth is what gets
    // refused.
    json deepObjects = {{"name", "o"}};
    for (int i = 0; i < 20; ++i)
        deepObjects = {{"name", "o"}, {"children", json::array({deepObjects})}};
    // The archive is made by a function run in the loop below, just before loading, so cases may
    // reuse the same file name. Limits left out keep their defaults.
    struct Case {
        const char* title;
        std::function<std::string()> make;
        std::string expected;
        PackageLimits limits = {};
    };
    std::vector<Case> cases = {
        {"not a zip",
         [&] {
             TempDir::Write(dir / "a.zip", "plain text, not a zip");
             return dir / "a.zip";
         },
         "package 'a.zip': not a zip archive"},
        {"truncated",
         [&] {
             // A zip keeps its directory at the end, so cutting off the second half leaves an
             // archive that cannot be opened.
             std::string whole = TempDir::Read(Write(ValidManifest(), Pictures(), "t.zip"));
             TempDir::Write(dir / "t.zip", whole.substr(0, whole.size() / 2));
             return dir / "t.zip";
         },
         "package 't.zip': not a"},
        {"dot-dot entry",
         [&] {
             return Write(ValidManifest(), {{"../evil.png", "x"}});
         },
         "entry '../evil.png' names a path outside"},
        {"absolute entry",
         [&] {
             return Write(ValidManifest(), {{"/etc/evil", "x"}});
         },
         "entry '/etc/evil' names a path outside"},
        {"too many entries",
         [&] { return Write(ValidManifest(), Pictures()); },
         "holds 3 entries, more than 2",
         {.maxEntries = 2}},
        {"too large unpacked",
         [&] {
             // The content alone is 4096 bytes against a budget of 2048. It is one repeated
             // letter, so the packed size would say little about it.
             return Write(ValidManifest(), {{"big.bin", std::string(4096, 'x')}});
         },
         "unpacks to more than",
         {.maxTotalBytes = 2048}},
        {"no manifest",
         [&] {
             std::string p = dir / "n.zip";
             // Written directly, because the fixture's Write puts a manifest into every archive.
             WriteZip(p, Pictures());
             return p;
         },
         "has no manifest.json"},
        {"not JSON",
         [&] {
             std::string p = dir / "j.zip";
             // Broken JSON cannot come from a json value, so this text is also written without
             // Write.
             WriteZip(p, {{"manifest.json", "{\"format\": 1,"}});
             return p;
         },
         "manifest.json is not valid JSON"},
        {"nested too deep",
         [&] {
             return Write(json{{"format", 1}, {"assets", deep}});
         },
         "nested deeper than 64 levels"},
        {"objects nested too deep",
         [&] { return Write(with("/assets/0/object", deepObjects)); },
         "objects nested deeper than 10",
         {.maxObjectDepth = 10}},
        {"wrong format", [&] { return Write(with("/format", 2)); }, "\"format\" must be 1"},
        {"unknown top-level key", [&] { return Write(with("/extra", 1)); },
         "unknown key 'extra' in the manifest"},
        {"unknown type", [&] { return Write(with("/assets/0/object/components/0/type", "Nope")); },
         "asset 'Confetti', object 'Confetti', component 1 (Nope): unknown component type 'Nope'"},
        {"unknown field", [&] { return Write(with("/assets/0/object/components/0/speedy", 1), Pictures()); },
         "component 1 (Probe): unknown field 'speedy' of Probe"},
        {"wrong kind", [&] { return Write(with("/assets/0/object/components/0/speed", "fast"), Pictures()); },
         "field 'speed': expected a number, got a text"},
        {"not a whole number",
         [&] { return Write(with("/assets/0/object/components/0/count", 1.5), Pictures()); },
         "field 'count': expected a whole number"},
        {"missing object",
         [&] { return Write(with("/assets/0/object/components/0/other", "Bars/Nope"), Pictures()); },
         "field 'other': no object 'Bars/Nope' in the asset"},
        {"wrong component",
         [&] { return Write(with("/assets/0/object/components/0/image", "Bars/Bar"), Pictures()); },
         "field 'image': no component of the kind this field takes at 'Bars/Bar'"},
        {"missing picture",
         [&] {
             // Only red.png is supplied, although the manifest uses blue.png as well.
             return Write(ValidManifest(), {{"red.png", PngBytes(1, 1)}});
         },
         "no picture 'blue.png' in the package"},
        {"picture not PNG",
         [&] {
             // The name ends in .png but the content does not begin like one, so the bytes decide.
             return Write(ValidManifest(),
                          {{"red.png", "GIF89a......................"}, {"blue.png", PngBytes(1, 1)}});
         },
         "'red.png' is not a PNG picture"},
        {"picture too large",
         [&] {
             // The width grows from 1 to 0x7f000001, over two billion. The header's checksum no
             // longer matches either, yet the size is what must be reported, so it is checked
             // before the picture is decoded.
             std::string png = PngBytes(1, 1);
             png[16] = 0x7f; // width in the header
             return Write(ValidManifest(), {{"red.png", png}, {"blue.png", PngBytes(1, 1)}});
         },
         "beyond the limit"},
        {"cycle",
         [&] {
             // Puts a copy of Confetti in place of Spark's Tip. Confetti already holds a copy of
             // Spark, which closes the circle.
             return Write(with("/assets/1/object/children/0", json{{"asset", "Confetti"}}), Pictures());
         },
         "assets copy each other in a cycle: Confetti -> Spark -> Confetti"},
        {"copy of a missing asset",
         [&] { return Write(with("/assets/0/object/children/2/asset", "Nope"), Pictures()); },
         "no asset 'Nope' in the package"},
        {"duplicate asset", [&] { return Write(with("/assets/1/name", "Confetti"), Pictures()); },
         "asset names must be given and differ"},
        {"bad curve property",
         [&] {
             // The Animator is appended after Spark's Probe, so the message calls it component 2,
             // counting from one.
             return Write(with("/assets/1/object/components/-",
                               json{{"type", "Animator"},
                                    {"states",
                                     json::array({{{"name", "Idle"},
                                                   {"curves", json::array({{{"property", "colour"},
                                                                            {"keys", json::array({json::array(
                                                                                         {0, 1})})}}})}}})}}),
                          Pictures());
         },
         "component 2 (Animator): field 'states': unknown property 'colour'"},
        {"event of an unknown operation",
         [&] {
             // Probe is a known component here, but it was registered without operations, so the
             // operation name is what fails.
             return Write(
                 with("/assets/1/object/components/-",
                      json{{"type", "Animator"},
                           {"states",
                            json::array({{{"name", "Idle"},
                                          {"events", json::array({{{"time", 0},
                                                                   {"component", "Probe"},
                                                                   {"operation", "Explode"}}})}}})}}),
                 Pictures());
         },
         "no operation 'Explode' of 'Probe' for events"},
        {"curve on a missing object",
         [&] {
             // A curve's path is looked up from the animator's object downwards, and nothing
             // called Nope exists there.
             return Write(
                 with("/assets/1/object/components/-",
                      json{{"type", "Animator"},
                           {"states", json::array({{{"name", "Idle"},
                                                    {"curves", json::array({{{"path", "Nope"},
                                                                             {"property", "alpha"},
                                                                             {"keys", "linear"}}})}}})}}),
                 Pictures());
         },
         "state 'Idle': no object 'Nope' below the animator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string path = c.make();
        try {
            // Reaching the next line means that nothing was thrown, which counts as a failure. An
            // exception of another type is not caught here and fails the test too.
            AssetPackage::LoadFromFile(path, c.limits);
            ADD_FAILURE() << "loaded";
        } catch (const PackageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("package '", 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(Scenes::ForNewObjects().Roots().size(), rootsBefore) << "nothing of a refused package stays";
    // A file that is not there has its own exception type, and an empty path is treated the same
    // way.
    EXPECT_THROW(AssetPackage::LoadFromFile(dir / "missing.zip"), MissingFileError);
    EXPECT_THROW(AssetPackage::LoadFromFile(""), MissingFileError);
}

// The campaign's bombs, made on the fly: each is refused at its budget with one line naming the package.
TEST_F(PackageFixture, HostilePackagesAreRefusedAtTheirBudgets) {
    // The picture is 4096 pixels on each side, 16,777,216 in all, and compresses to very little
    // because it is blank.
    const std::string bigPicture = ZeroPng(4096, 4096); // 16 million pixels in a few kilobytes
    auto object = [](const std::string& name, json components, json children = json::array()) {
        return json{{"name", name}, {"components", std::move(components)}, {"children", std::move(children)}};
    };
    // Places the given root in an asset called Fx and appends further assets after it.
    auto package = [](json root, json more = json::array()) {
        json assets = json::array({{{"name", "Fx"}, {"object", std::move(root)}}});
        for (auto& a : more)
            assets.push_back(a);
        return json{{"format", 1}, {"assets", assets}};
    };
    struct Case {
        const char* title;
        std::function<std::string()> make;
        std::string expected;
        PackageLimits limits = {};
    };
    std::vector<Case> cases = {
        {"eight pictures each within the side limit",
         [&] {
             // Two such pictures come to exactly 33,554,432 pixels, which still fits. The third
             // goes over, although each one passes on its own.
             json children = json::array();
             std::vector<std::pair<std::string, std::string>> files;
             for (int i = 0; i < 8; ++i) {
                 std::string file = "p" + std::to_string(i) + ".png";
                 children.push_back(
                     object("P" + std::to_string(i), {{{"type", "SpriteRenderer"}, {"sprite", file}}}));
                 files.emplace_back(file, bigPicture);
             }
             return Write(package(object("Fx", json::array(), children)), files);
         },
         "pictures decode to more than 33554432 pixels in all"},
        {"an animator's keys copied a hundred times",
         [&] {
             // A single set of 4,096 keys would need more than 1,024 bytes per key to pass the 4
             // MB budget alone. The hundred copies have to be counted for this to be refused.
             json keys = json::array();
             for (int i = 0; i < 4096; ++i)
                 keys.push_back({i, i});
             json copies = json::array();
             for (int i = 0; i < 100; ++i)
                 copies.push_back({{"asset", "Keys"}, {"name", "K" + std::to_string(i)}});
             json keysAsset = {{"name", "Keys"},
                               {"object", object("Keys", {{{"type", "Probe"}, {"curve", keys}}})}};
             return Write(package(object("Fx", json::array(), copies), json::array({keysAsset})));
         },
         "field data takes more than 4 MB once read (copies of assets count)",
         {.maxFieldBytes = 4 << 20}},
        {"a template of 1,001 objects cloned 8,192 times",
         [&] {
             // The count of 8,192 is inside the field's own range of 0 to 100,000, so the refusal
             // has to come from multiplying it by the 1,001 objects of Bar, over eight million.
             json parts = json::array();
             for (int i = 0; i < 1000; ++i)
                 parts.push_back({{"name", "b" + std::to_string(i)}});
             json bar = {{"name", "Bar"}, {"children", parts}};
             return Write(package(object("Fx", {{{"type", "Probe"}, {"copyOf", "Bar"}, {"copies", 8192}}},
                                         json::array({bar}))));
         },
         "more than 10000 objects, counting those its components copy at run time"},
        {"a template that is its own object",
         [&] {
             // An empty path names the root, which carries this Probe. Each copy would hold a
             // Probe that copies again, so there would be no end.
             return Write(package(object("Fx", {{{"type", "Probe"}, {"copyOf", ""}, {"copies", 2}}})));
         },
         "field 'copyOf': the object to copy holds this component itself"},
        {"a template above its component",
         [&] {
             // Paths start at the asset's root, so the empty path on Inner means Fx, its parent.
             // Copying Fx would copy Inner and its Probe with it.
             json inner = object("Inner", {{{"type", "Probe"}, {"copyOf", ""}, {"copies", 2}}});
             return Write(package(object("Fx", json::array(), json::array({inner}))));
         },
         "the object to copy holds this component itself"},
        {"two templates that copy each other",
         [&] {
             // Neither object holds its own template, so the check above does not apply. The loop
             // only shows when A to B and B to A are followed together.
             json a = object("A", {{{"type", "Probe"}, {"copyOf", "B"}, {"copies", 2}}});
             json b = object("B", {{{"type", "Probe"}, {"copyOf", "A"}, {"copies", 2}}});
             return Write(package(object("Fx", json::array(), json::array({a, b}))));
         },
         "objects copy each other at run time without end"},
        {"a number that would overflow",
         [&] {
             // The largest 32-bit int, still readable as a number, is stopped by the range given
             // in VisitFields.
             return Write(package(object("Fx", {{{"type", "Probe"}, {"level", 2147483647}}})));
         },
         "field 'level': expected a whole number from 0 to 4, got 2147483647"},
        {"a file larger than its budget",
         [&] { return Write(ValidManifest(), Pictures()); },
         "more than the limit of 100",
         {.maxFileBytes = 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string path = c.make();
        try {
            AssetPackage::LoadFromFile(path, c.limits);
            ADD_FAILURE() << "loaded";
        } catch (const PackageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // The prefix can be stricter than in the test before, because each of these cases
            // writes its archive under the default name.
            EXPECT_EQ(std::string(e.what()).rfind("package 'fx.zip': ", 0), 0u) << e.what();
        }
    }
    // Within the budgets the same shapes load: clones counted, copies of keys kept.
    json bar = {{"name", "Bar"}, {"children", json::array({{{"name", "Tip"}}})}};
    auto ok = AssetPackage::LoadFromFile(Write(
        package(object("Fx", {{{"type", "Probe"}, {"copyOf", "Bar"}, {"copies", 64}}}, json::array({bar})))));
    // Fx, Bar and Tip make 3, and each of the 64 declared copies of Bar counts for 2 more, 131 in
    // all. The copies are counted at load, before anything makes them.
    EXPECT_EQ(ok->ObjectCount(), 3u + 64u * 2u);
}

TEST_F(PackageFixture, FieldsUnderTheirEarlierKeysAreRefusedNamingTheKeyToUse) {
    // These pointers rely on the order in ValidManifest: child 1 of Confetti is Panel with its
    // UiRect and Image, and child 0 of child 0 is Bar with its SpriteRenderer.
    const char* panelRect = "/assets/0/object/children/1/components/0";
    const char* panelImage = "/assets/0/object/children/1/components/1";
    const char* barSprite = "/assets/0/object/children/0/children/0/components/0";
    // Components the valid manifest lacks are added where it has none: on the panel and on the spark's tip.
    const char* panelButton = "/assets/0/object/children/1/components/2";
    const char* tipText = "/assets/1/object/children/0/components/0";
    const struct {
        const char* component;
        const char* old;
        const char* now;
        json value;
        // Names the component type to create first, or is null where the manifest already has the
        // component.
        const char* added = nullptr;
    } cases[] = {{panelRect, "anchorMin", "anchorLow", {0, 0}},
                 {panelRect, "anchorMax", "anchorHigh", {1, 1}},
                 {panelRect, "sizeDelta", "sizeOffset", {0, 0}},
                 {panelRect, "anchoredPosition", "anchorOffset", {0, 0}},
                 {panelRect, "pivot", "pivotPoint", {0.5, 0.5}},
                 {panelImage, "fillAmount", "fill", 0.5},
                 {barSprite, "sortingOrder", "paintOrder", 1},
                 {barSprite, "renderQueue", "paintStage", 3000},
                 {panelButton, "interactable", "pressable", false, "Button"},
                 {tipText, "richText", "markup", false, "Text"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        const json::json_pointer component(c.component);
        // A fresh copy per case, so a key changed for one case cannot affect the next.
        json m = ValidManifest();
        if (c.added)
            m[component] = {{"type", c.added}};
        // For Panel the index 2 equals the length of its component list, so the new component was
        // appended. Tip had no list at all, and the pointer created one.
        m[component][c.old] = c.value;
        try {
            AssetPackage::LoadFromFile(Write(m, Pictures()));
            ADD_FAILURE() << "loaded";
        } catch (const PackageError& e) {
            const std::string line = e.what();
            EXPECT_NE(line.find(std::string("field '") + c.old + "' is now '" + c.now + "'"),
                      std::string::npos)
                << line;
            // The message has to stay on a single line.
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
        // The new key is what the loader takes.
        m[component].erase(c.old);
        // The same value now loads under the new key, which shows that only the key was refused
        // and not the value.
        m[component][c.now] = c.value;
        EXPECT_NO_THROW(AssetPackage::LoadFromFile(Write(m, Pictures())));
    }
}

TEST_F(PackageFixture, PackWritesALoadablePackageAndRefusesABadFolderLeavingNoFile) {
    std::string src = dir / "src";
    TempDir::Write(src + "/manifest.json", ValidManifest().dump(2));
    for (auto& [n, bytes] : Pictures())
        TempDir::Write(src + "/" + n, bytes);
    // PackFolder returns the package it wrote, so the assets can be checked without a separate
    // load.
    auto package = PackFolder(src, dir / "out.zip");
    EXPECT_EQ(package->AssetNames().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir / "out.zip"));
    // Sorted because directory iteration has no fixed order. Comparing the complete list also
    // catches leftovers whose names the test cannot know.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.zip", "src"})) << "a temporary is left";
    // Loads the written file again, so the archive on disk is checked and not just the returned
    // object.
    EXPECT_EQ(AssetPackage::LoadFromFile(dir / "out.zip")->PictureCount(), 2u);

    // The manifest still asks for blue.png, so the folder no longer makes a valid package.
    std::filesystem::remove(src + "/blue.png");
    try {
        PackFolder(src, dir / "bad.zip");
        ADD_FAILURE() << "packed";
    } catch (const PackageError& e) {
        // The error names the archive that was to be written, even though the fault lies in the
        // source folder.
        EXPECT_NE(std::string(e.what()).find("package 'bad.zip': manifest.json: asset 'Confetti'"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("no picture 'blue.png'"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.zip"));
    // The failed attempt leaves the folder as it was, with the earlier out.zip still in place.
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.zip", "src"})) << "a temporary is left";
}
