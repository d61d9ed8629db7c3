/*
 * Turns a zip archive with a JSON manifest into a tree of scene objects per asset, holding bytes,
 * entries, objects and pixels to limits on the way. The loaders open the archive and hand it to a
 * PackageReader, whose Read lists the entries, parses the manifest, builds the assets and counts
 * run-time copies, in that order. Building makes an asset's objects and components first;
 * FieldReader then fills the components in two passes. Helpers throw Refusal, handlers on the way
 * up add where it happened, and Read turns it into a PackageError.
 */
#include "platform/assets/AssetPackage.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/assets/Animator.h"
#include "platform/assets/AssetFields.h"
#include "platform/assets/ComponentRegistry.h"
#include "platform/assets/PlainPng.h"
#include "platform/base/Texture.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Lifecycle.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale::Platform {

using nlohmann::json;

namespace {

constexpr size_t kMaxTextLength = Budgets::kPackageTextBytes;

// Why a part of the manifest is refused; the reader adds the package's name and where it is.
struct Refusal {
    std::string what;
};

// Thrown from any depth by helpers that do not know which field or asset they serve. Code that may
// refuse has to run inside the handlers of Read or ParseManifest, which are what turn a Refusal
// into a PackageError.
[[noreturn]] void Refuse(std::string what) {
    throw Refusal{std::move(what)};
}

// Field keys that earlier manifests used, with the key each is now; such a field is refused with the new
// key so that an author can mend the manifest, rather than with a bare "unknown field".
const char* RenamedField(const std::string& key) {
    static const std::pair<const char*, const char*> renamed[] = {
        {"anchorMin", "anchorLow"},     {"anchorMax", "anchorHigh"},
        {"sizeDelta", "sizeOffset"},    {"anchoredPosition", "anchorOffset"},
        {"pivot", "pivotPoint"},        {"fillAmount", "fill"},
        {"sortingOrder", "paintOrder"}, {"renderQueue", "paintStage"},
        {"interactable", "pressable"},  {"richText", "markup"}};
    for (const auto& [old, now] : renamed)
        if (key == old)
            return now;
    return nullptr;
}

std::string KindOf(const json& j) {
    if (j.is_boolean())
        return "true or false";
    if (j.is_number())
        return "a number";
    if (j.is_string())
        return "a text";
    if (j.is_array())
        return "a list";
    if (j.is_object())
        return "an object";
    return "null";
}

[[noreturn]] void WrongKind(const json& j, const char* want) {
    Refuse(std::string("expected ") + want + ", got " + KindOf(j));
}

float Float(const json& j) {
    if (!j.is_number())
        WrongKind(j, "a number");
    // Checked as a double before it is narrowed: 1e39 is a fine double but lies beyond the largest
    // float, about 3.4e38, and converting it would be undefined.
    double d = j.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
        Refuse("number out of range");
    return static_cast<float>(d);
}

int Int(const json& j) {
    if (!j.is_number())
        WrongKind(j, "a whole number");
    // A double holds every int exactly, so 3 and 3.0 are both taken, while 2.5 and 2147483648 are
    // refused before the conversion could overflow.
    double d = j.get<double>();
    if (d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        Refuse("expected a whole number");
    return static_cast<int>(d);
}

bool Bool(const json& j) {
    if (!j.is_boolean())
        WrongKind(j, "true or false");
    return j.get<bool>();
}

std::string TextOf(const json& j) {
    if (!j.is_string())
        WrongKind(j, "a text");
    const auto& s = j.get_ref<const std::string&>();
    if (s.size() > kMaxTextLength)
        Refuse("text longer than " + std::to_string(kMaxTextLength) + " bytes");
    return s;
}

const json& Array(const json& j, size_t min, size_t max, const char* want) {
    // Both bounds are included. The same list is handed back, so that the check can stand right
    // where the list is looped over or indexed.
    if (!j.is_array() || j.size() < min || j.size() > max)
        WrongKind(j, want);
    return j;
}

Vector3 Vec3(const json& j) {
    Array(j, 3, 3, "a list of 3 numbers");
    return {Float(j[0]), Float(j[1]), Float(j[2])};
}

Color Colour(const json& j) {
    Array(j, 3, 4, "a colour: a list of 3 or 4 numbers from 0 to 1");
    return {Float(j[0]), Float(j[1]), Float(j[2]), j.size() == 4 ? Float(j[3]) : 1.0f};
}

// "a/b/../c" and "/etc/x" leave the package; so do drive letters and backslashes on other systems.
bool SafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        // Goes through the parts between slashes: "a/b/" gives "a", "b" and a last empty one,
        // which passes because no slash follows it, so folder entries are accepted. "a/../b" stops
        // at its second part.
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == ".." || part == ".")
            return false;
        if (part.empty() && slash != std::string::npos)
            return false; // "a//b"
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

AnimatedProperty PropertyNamed(const std::string& name) {
    static const std::map<std::string, AnimatedProperty> names = {
        {"position.x", AnimatedProperty::PositionX}, {"position.y", AnimatedProperty::PositionY},
        {"position.z", AnimatedProperty::PositionZ}, {"rotation.x", AnimatedProperty::RotationX},
        {"rotation.y", AnimatedProperty::RotationY}, {"rotation.z", AnimatedProperty::RotationZ},
        {"scale.x", AnimatedProperty::ScaleX},       {"scale.y", AnimatedProperty::ScaleY},
        {"scale.z", AnimatedProperty::ScaleZ},       {"color.r", AnimatedProperty::ColorR},
        {"color.g", AnimatedProperty::ColorG},       {"color.b", AnimatedProperty::ColorB},
        {"alpha", AnimatedProperty::Alpha},          {"fill", AnimatedProperty::Fill},
        {"active", AnimatedProperty::Active}};
    auto it = names.find(name);
    if (it == names.end())
        Refuse("unknown property '" + name +
               "' (position.x/y/z, rotation.x/y/z, scale.x/y/z, color.r/g/b, alpha, fill, active)");
    return it->second;
}

// Checks that only the keys named are present.
void OnlyKeys(const json& j, std::initializer_list<const char*> keys, const std::string& what) {
    // A misspelt key is refused with its name instead of being passed over in silence. j has to be
    // an object already, since key() throws on the elements of a list.
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char* k : keys)
            known = known || it.key() == k;
        if (!known)
            Refuse("unknown key '" + it.key() + "' in " + what);
    }
}

AnimationCurve CurveFrom(const json& j, size_t maxKeys) {
    if (j.is_string()) {
        const std::string preset = j.get<std::string>();
        if (preset == "linear")
            return AnimationCurve::Linear(0, 0, 1, 1);
        if (preset == "easeInOut")
            return AnimationCurve::EaseInOut(0, 0, 1, 1);
        Refuse("unknown curve '" + preset + "' (linear, easeInOut, or a list of keys)");
    }
    Array(j, 1, maxKeys, "a curve: a list of keys [time, value] or [time, value, inTangent, outTangent]");
    std::vector<Keyframe> keys;
    std::vector<bool> explicitTangents;
    for (const json& k : j) {
        if (!k.is_array() || (k.size() != 2 && k.size() != 4))
            WrongKind(k, "a key: [time, value] or [time, value, inTangent, outTangent]");
        Keyframe f{Float(k[0]), Float(k[1]), 0, 0};
        if (k.size() == 4) {
            f.inTangent = Float(k[2]);
            f.outTangent = Float(k[3]);
        }
        keys.push_back(f);
        explicitTangents.push_back(k.size() == 4);
    }
    // Keys without tangents take the slopes of the lines to their neighbours: [time, value] keys alone make
    // straight lines between them.
    for (size_t i = 0; i < keys.size(); ++i) {
        if (explicitTangents[i])
            continue;
        // For the keys [0,0], [2,4], [3,4] the middle one gets 2 as its in-tangent and 0 as its
        // out-tangent. Keys at the same time, or going back in time, give a slope of 0 instead of
        // a division by zero. The outer sides of the first and last key stay 0.
        auto slope = [&](size_t a, size_t b) {
            float dt = keys[b].time - keys[a].time;
            return dt > 0 ? (keys[b].value - keys[a].value) / dt : 0.0f;
        };
        if (i > 0)
            keys[i].inTangent = slope(i - 1, i);
        if (i + 1 < keys.size())
            keys[i].outTangent = slope(i, i + 1);
    }
    return AnimationCurve(std::move(keys));
}

Gradient GradientFrom(const json& j) {
    if (!j.is_object())
        WrongKind(j, "a gradient: {\"colors\": [...], \"alphas\": [...]}");
    OnlyKeys(j, {"colors", "alphas", "mode"}, "a gradient");
    std::vector<Gradient::ColorKey> colors;
    std::vector<Gradient::AlphaKey> alphas;
    if (j.contains("colors"))
        for (const json& k : Array(j["colors"], 0, 64, "a list of colour keys [r, g, b, time]")) {
            Array(k, 4, 4, "a colour key [r, g, b, time]");
            // Transparency has keys of its own, so a colour key is stored with alpha 1.
            colors.push_back({{Float(k[0]), Float(k[1]), Float(k[2]), 1}, Float(k[3])});
        }
    if (j.contains("alphas"))
        for (const json& k : Array(j["alphas"], 0, 64, "a list of alpha keys [alpha, time]")) {
            Array(k, 2, 2, "an alpha key [alpha, time]");
            alphas.push_back({Float(k[0]), Float(k[1])});
        }
    Gradient::Mode mode = Gradient::Mode::Blend;
    if (j.contains("mode")) {
        std::string m = TextOf(j["mode"]);
        if (m == "fixed")
            mode = Gradient::Mode::Fixed;
        else if (m != "blend")
            Refuse("unknown gradient mode '" + m + "' (blend, fixed)");
    }
    return Gradient(std::move(colors), std::move(alphas), mode);
}

// What pictures are read and decoded through, kept from picture to picture: the bytes of the one being
// read (and packed, as they lie in the archive), and the rows it decodes through.
struct PictureBuffers {
    ScratchBuffer picture, packed, rows;
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> unpacker{
        nullptr, libdeflate_free_decompressor};
    size_t Bytes() const { return picture.Capacity() + packed.Capacity() + rows.Capacity(); }
};

// Kept from load to load on the thread too while they are small, so that the next package takes no fresh
// pages for them (the system's page faults are most of a load's time after decoding); large ones go.
constexpr size_t kKeptPictureBuffers = 4 << 20;
thread_local PictureBuffers keptPictureBuffers;

} // namespace

// Reads one package: the zip's table, the manifest, the objects, their fields and references, and the
// pictures they name.
class PackageReader {
public:
    // Takes the thread's buffers over for the length of the load. The archive is only borrowed:
    // whoever opened it must keep it open until the reader is done.
    PackageReader(zip_t* archive, std::string name, const PackageLimits& limits)
        : zip_(archive), name_(std::move(name)), limits_(limits), buffers_(std::move(keptPictureBuffers)) {}
    // Runs after a failed load as well, when the exception unwinds the reader, so the buffers come
    // back either way unless they have grown past 4 MB.
    ~PackageReader() {
        if (buffers_.Bytes() <= kKeptPictureBuffers)
            keptPictureBuffers = std::move(buffers_);
    }
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    std::shared_ptr<AssetPackage> Read();

    // Used directly for damage to the archive itself. PackageError is not a Refusal, so it passes
    // the handlers in BuildAsset untouched: a damaged picture is reported by its entry's name,
    // without the field that named it.
    [[noreturn]] void Fail(const std::string& what) const {
        throw PackageError("package '" + name_ + "': " + what);
    }

    const PackageLimits& Limits() const { return limits_; }
    std::shared_ptr<Texture> PictureNamed(const std::string& file);
    // Field data read so far, copies of assets included; refused past the budget.
    void Spend(uint64_t bytes);
    // A component's run-time copies of `of` (see AssetFieldVisitor::Clones).
    void DeclareClones(Component& by, SceneObject* of, int count);

private:
    struct Made {
        Component* component;
        // Points into manifest_, which therefore must not change while assets are built.
        const json* data;
        std::string where;
    };
    void ReadTable();
    std::string ReadEntry(const std::string& entry, uint64_t maxBytes);
    // size bytes of an entry, as they are unpacked or (ZIP_FL_COMPRESSED) as they lie in the archive.
    void ReadInto(const std::string& entry, zip_flags_t flags, unsigned char* to, uint64_t size);
    // A picture's bytes, into buffers_.picture; its CRC is checked.
    void ReadPicture(const std::string& entry);
    bool ReadRange(zip_uint64_t index, zip_uint64_t start, zip_uint64_t length, unsigned char* to,
                   std::string& error);
    json ParseManifest(const std::string& text);
    std::unique_ptr<SceneObject> BuildAsset(const std::string& assetName, int depth);
    std::unique_ptr<SceneObject> BuildObject(const json& j, const std::string& path, int depth,
                                             std::vector<Made>& made, std::string& where);
    void ResolvePictures(Component& c);

    zip_t* zip_;
    std::string name_;
    PackageLimits limits_;
    // Filled by ReadTable for files only, folders left out. sizes_ and methods_ get the same
    // names, so a name found here can be looked up there.
    std::map<std::string, zip_uint64_t> entries_; // name -> index
    std::map<std::string, uint64_t> sizes_;
    std::map<std::string, int> methods_;
    std::map<std::string, uint32_t> crcs_;        // where the table gives one
    std::map<std::string, uint64_t> packedSizes_; // the same
    PictureBuffers buffers_;
    json manifest_;
    // Filled with all names before the first asset is built, so an asset may copy one that stands
    // later in the manifest.
    std::map<std::string, const json*> assetData_;
    std::vector<std::string> building_; // assets being built, for cycles
    // objects_, pixels_ and fieldBytes_ run on over the whole package and are not reset between
    // assets, so many small assets cannot each use up a full budget.
    size_t objects_ = 0;
    uint64_t pixels_ = 0;
    uint64_t fieldBytes_ = 0;
    struct CloneDeclaration {
        SceneObject* of;
        size_t count;
    };
    std::map<const SceneObject*, std::vector<CloneDeclaration>> clones_; // by the cloning component's object
    size_t Weight(const SceneObject& o, std::set<const SceneObject*>& visiting);
    void CountClones();
    std::shared_ptr<AssetPackage> package_;
};

namespace {

// Pass one: values, and the kinds of references; pass two: references.
class FieldReader : public AssetFieldVisitor {
public:
    // data is the component's part of the manifest. References are looked up from root, the top of
    // the asset being built; animator paths from self, the object that holds the component.
    FieldReader(PackageReader& reader, const json& data, SceneObject& root, SceneObject& self, bool refsPass)
        : reader_(reader), data_(data), root_(root), self_(self), refsPass_(refsPass) {}

    // Keys of data that some field asked for; BuildAsset refuses what is left over as unknown.
    std::set<std::string> used;

    void Value(const char* n, bool& v) override {
        Read(n, [&](const json& j) { v = Bool(j); });
    }
    void Value(const char* n, int& v) override {
        Read(n, [&](const json& j) { v = Int(j); });
    }
    void Value(const char* n, int& v, int min, int max) override {
        Read(n, [&](const json& j) {
            const int got = Int(j);
            if (got < min || got > max)
                Refuse("expected a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                       ", got " + std::to_string(got));
            v = got;
        });
    }
    void Value(const char* n, float& v) override {
        Read(n, [&](const json& j) { v = Float(j); });
    }
    void Value(const char* n, double& v) override {
        // Goes through Float as well, so a double field has the range and precision of a float.
        Read(n, [&](const json& j) { v = Float(j); });
    }
    void Value(const char* n, std::string& v) override {
        Read(n, [&](const json& j) {
            v = TextOf(j);
            reader_.Spend(v.size());
        });
    }
    void Value(const char* n, Vector2& v) override {
        Read(n, [&](const json& j) {
            Array(j, 2, 2, "a list of 2 numbers");
            v = {Float(j[0]), Float(j[1])};
        });
    }
    void Value(const char* n, Vector3& v) override {
        Read(n, [&](const json& j) { v = Vec3(j); });
    }
    void Value(const char* n, Color& v) override {
        Read(n, [&](const json& j) { v = Colour(j); });
    }
    void Value(const char* n, std::vector<float>& v) override {
        Read(n, [&](const json& j) {
            std::vector<float> out;
            // The length is paid for before anything is copied, and v is replaced only once the
            // whole list has been read.
            reader_.Spend(List(j, "a list of numbers").size() * sizeof(float));
            for (const json& e : j)
                out.push_back(Float(e));
            v = std::move(out);
        });
    }
    void Value(const char* n, std::vector<Color>& v) override {
        Read(n, [&](const json& j) {
            std::vector<Color> out;
            reader_.Spend(List(j, "a list of colours").size() * sizeof(Color));
            for (const json& e : j)
                out.push_back(Colour(e));
            v = std::move(out);
        });
    }
    void Value(const char* n, std::vector<std::string>& v) override {
        Read(n, [&](const json& j) {
            std::vector<std::string> out;
            for (const json& e : List(j, "a list of texts")) {
                out.push_back(TextOf(e));
                reader_.Spend(sizeof(std::string) + out.back().size());
            }
            v = std::move(out);
        });
    }
    void ObjectRef(const char* n, SceneObject*& v) override {
        const json* j = Entry(n);
        if (!j)
            return;
        if (j->is_null()) {
            v = nullptr;
            return;
        }
        std::string path = TextOf(*j);
        // The first pass stops here: it has checked the kind of value and marked the key as used,
        // and leaves the lookup to the second. A missing key leaves v as it is; null clears it in
        // either pass.
        if (!refsPass_)
            return;
        if (path.find('#') != std::string::npos)
            Refuse("'" + path + "' names a component; this field takes an object");
        v = ObjectAt(path);
    }
    void ComponentRef(const char* n, Component*& v, bool (*accepts)(const Component*)) override {
        const json* j = Entry(n);
        if (!j)
            return;
        if (j->is_null()) {
            v = nullptr;
            return;
        }
        std::string path = TextOf(*j);
        if (!refsPass_)
            return;
        // "Panel/Title#Image" looks at the object Panel/Title and skips components whose type name
        // is not Image; "Panel/Title" alone takes the first component that accepts() lets through.
        // Even with a type named, accepts() has the last word, so the field does not get a
        // component of a kind it cannot hold.
        size_t hash = path.find('#');
        SceneObject* go = ObjectAt(hash == std::string::npos ? path : path.substr(0, hash));
        Component* found = nullptr;
        for (auto& c : go->Components()) {
            if (hash != std::string::npos && path.substr(hash + 1) != c->TypeName())
                continue;
            if (accepts(c.get())) {
                found = c.get();
                break;
            }
        }
        if (!found)
            Refuse("no component of the kind this field takes at '" + path + "'");
        v = found;
    }
    void Picture(const char* n, std::shared_ptr<Texture>& v) override {
        Read(n, [&](const json& j) { v = j.is_null() ? nullptr : reader_.PictureNamed(TextOf(j)); });
    }
    void Pictures(const char* n, std::vector<std::shared_ptr<Texture>>& v) override {
        Read(n, [&](const json& j) {
            std::vector<std::shared_ptr<Texture>> out;
            for (const json& e : List(j, "a list of picture file names"))
                out.push_back(reader_.PictureNamed(TextOf(e)));
            v = std::move(out);
        });
    }
    void Curve(const char* n, AnimationCurve& v) override {
        Read(n, [&](const json& j) {
            // Paid before CurveFrom makes its keys. A preset name is no list and costs nothing.
            if (j.is_array())
                reader_.Spend(j.size() * sizeof(Keyframe));
            v = CurveFrom(j, reader_.Limits().maxListLength);
        });
    }
    void ColorGradient(const char* n, Gradient& v) override {
        Read(n, [&](const json& j) { v = GradientFrom(j); });
    }
    void States(const char* n, std::vector<AnimatorState>& v) override;
    // Fields::RefList sizes the list by this in both passes, so the length must come out the same
    // in each; it is paid for in the first only. A list missing from the data keeps its current
    // length.
    size_t ListLength(const char* n, size_t current) override {
        const json* j = data_.contains(n) ? &data_[n] : nullptr;
        if (!j)
            return current;
        const size_t length = List(*j, "a list").size();
        if (!refsPass_)
            reader_.Spend(length * sizeof(void*));
        return length;
    }
    void Clones(const char* n, SceneObject* of, int count) override {
        // Waits for the second pass, when references are set and the object to copy is known.
        // current_ is set by hand, as Entry is not called here, so that a refusal names the right
        // field.
        if (!refsPass_)
            return;
        current_ = n;
        if (auto* c = component_)
            reader_.DeclareClones(*c, of, count);
    }
    // Set by BuildAsset right after construction; while it is null, Clones declares nothing.
    Component* component_ = nullptr; // the component whose fields are read

private:
    const json& List(const json& j, const char* want) {
        return Array(j, 0, reader_.Limits().maxListLength, want);
    }

    // The data for a field: "name" or, for an entry of a list of references, "name[i]".
    const json* Entry(const char* n) {
        // "slots[2]" becomes the key "slots" and the index 2: stoul reads the digits and stops at
        // the bracket. The base key counts as used even when the index lies past the end of the
        // list; such an entry keeps its value, as with a missing key. current_ moves only when
        // data is found.
        std::string key = n;
        size_t open = key.find('[');
        if (open != std::string::npos && key.back() == ']') {
            std::string base = key.substr(0, open);
            if (!data_.contains(base))
                return nullptr;
            used.insert(base);
            const json& list = data_[base];
            size_t index = std::stoul(key.substr(open + 1));
            if (!list.is_array() || index >= list.size())
                return nullptr;
            current_ = key;
            return &list[index];
        }
        if (!data_.contains(key))
            return nullptr;
        used.insert(key);
        current_ = key;
        return &data_[key];
    }

    template <class F> void Read(const char* n, F&& set) {
        // Entry is asked in both passes, but the value is set in the first only, so nothing is
        // parsed or paid for twice.
        const json* j = Entry(n);
        if (j && !refsPass_)
            set(*j);
    }

    SceneObject* ObjectAt(const std::string& path) {
        // Paths start at the top of the asset, not at the component's own object, and an empty
        // path is that top itself.
        if (path.empty())
            return &root_;
        Transform* t = root_.Placement().Find(path);
        if (!t)
            Refuse("no object '" + path + "' in the asset");
        return &t->Object();
    }

public:
    const std::string& CurrentField() const { return current_; }
    SceneObject& Self() { return self_; }
    bool RefsPass() const { return refsPass_; }

private:
    PackageReader& reader_;
    const json& data_;
    SceneObject& root_;
    SceneObject& self_;
    bool refsPass_;
    std::string current_;
};

// Reads the whole list in both passes and replaces v each time. The first pass pays for the data;
// the second checks that the paths of curves and events lead to objects below the animator.
void FieldReader::States(const char* n, std::vector<AnimatorState>& v) {
    const json* j = Entry(n);
    if (!j)
        return;
    std::vector<AnimatorState> out;
    std::set<std::string> names;
    for (const json& s : List(*j, "a list of states")) {
        if (!s.is_object())
            WrongKind(s, "a state object");
        OnlyKeys(s, {"name", "tag", "length", "loop", "next", "curves", "events"}, "a state");
        AnimatorState st;
        if (!refsPass_)
            reader_.Spend(sizeof(AnimatorState) +
                          (s.contains("events") && s["events"].is_array() ? s["events"].size() : 0) *
                              sizeof(AnimatorEvent));
        if (!s.contains("name"))
            Refuse("a state needs a name");
        st.name = TextOf(s["name"]);
        // insert reports false for a name already taken. Names have to differ because next and
        // Animator::Play find a state by its name or the hash of it, and stop at the first match.
        if (st.name.empty() || !names.insert(st.name).second)
            Refuse("state names must be given and differ: '" + st.name + "'");
        if (s.contains("tag"))
            st.tag = TextOf(s["tag"]);
        if (s.contains("length"))
            st.length = Float(s["length"]);
        if (!(st.length > 0))
            Refuse("state '" + st.name + "': length must be above 0");
        if (s.contains("loop"))
            st.loop = Bool(s["loop"]);
        if (s.contains("next"))
            st.next = TextOf(s["next"]);
        if (s.contains("curves"))
            for (const json& c : List(s["curves"], "a list of curves")) {
                if (!c.is_object())
                    WrongKind(c, "a curve object");
                OnlyKeys(c, {"path", "property", "keys"}, "a curve");
                AnimatorCurve curve;
                if (c.contains("path"))
                    curve.path = TextOf(c["path"]);
                if (!c.contains("property") || !c.contains("keys"))
                    Refuse("a curve needs a property and keys");
                curve.property = PropertyNamed(TextOf(c["property"]));
                if (!refsPass_ && c["keys"].is_array())
                    reader_.Spend(c["keys"].size() * sizeof(Keyframe) + sizeof(AnimatorCurve));
                curve.curve = CurveFrom(c["keys"], reader_.Limits().maxListLength);
                if (refsPass_ && !curve.path.empty() && !self_.Placement().Find(curve.path))
                    Refuse("state '" + st.name + "': no object '" + curve.path + "' below the animator");
                st.curves.push_back(std::move(curve));
            }
        if (s.contains("events"))
            for (const json& e : List(s["events"], "a list of events")) {
                if (!e.is_object())
                    WrongKind(e, "an event object");
                OnlyKeys(e, {"time", "path", "component", "operation", "argument"}, "an event");
                AnimatorEvent ev;
                if (!e.contains("time") || !e.contains("component") || !e.contains("operation"))
                    Refuse("an event needs a time, a component and an operation");
                ev.time = Float(e["time"]);
                // length was read above, whatever the order of the keys in the manifest, so the
                // event is held against the final value; a state without one lasts 1 s. Both 0 and
                // the full length are allowed.
                if (ev.time < 0 || ev.time > st.length)
                    Refuse("state '" + st.name + "': event time outside the state");
                if (e.contains("path"))
                    ev.path = TextOf(e["path"]);
                ev.typeName = TextOf(e["component"]);
                ev.operation = TextOf(e["operation"]);
                // Looked up while loading, so a misspelt operation is refused here and not found
                // out only when the event fires.
                if (!ComponentRegistry::FindOperation(ev.typeName, ev.operation))
                    Refuse("no operation '" + ev.operation + "' of '" + ev.typeName + "' for events");
                if (e.contains("argument")) {
                    ev.argumentPath = TextOf(e["argument"]);
                    ev.hasArgument = true;
                }
                if (refsPass_) {
                    for (const std::string* p : {&ev.path, &ev.argumentPath})
                        if (!p->empty() && !self_.Placement().Find(*p))
                            Refuse("state '" + st.name + "': no object '" + *p + "' below the animator");
                }
                st.events.push_back(std::move(ev));
            }
        // Animator::FireEvents walks the list as it lies, so it must be in order of time. The
        // stable sort keeps events of equal time as the manifest lists them.
        std::stable_sort(st.events.begin(), st.events.end(),
                         [](const AnimatorEvent& a, const AnimatorEvent& b) { return a.time < b.time; });
        out.push_back(std::move(st));
    }
    // Only now are all names known: next may point forward to a later state, or to the state
    // itself.
    for (auto& st : out)
        if (!st.next.empty() && !names.count(st.next))
            Refuse("state '" + st.name + "': no next state '" + st.next + "'");
    v = std::move(out);
}

} // namespace

void PackageReader::Spend(uint64_t bytes) {
    // Each copy of an asset reads its fields anew and is paid for again, which keeps a small
    // manifest from growing without bound through nested copies.
    fieldBytes_ += bytes;
    if (fieldBytes_ > limits_.maxFieldBytes)
        Refuse("field data takes more than " + std::to_string(limits_.maxFieldBytes >> 20) +
               " MB once read (copies of assets count)");
}

void PackageReader::DeclareClones(Component& by, SceneObject* of, int count) {
    if (!of || count <= 0)
        return;
    // Catches the direct case only; two objects that copy each other are found later by Weight.
    for (Transform* t = &by.Object().Placement(); t; t = t->Parent())
        if (&t->Object() == of)
            Refuse("the object to copy holds this component itself, so every copy would copy again");
    // Added to the object's list, so that several components on it, or one with several objects to
    // copy, all count.
    clones_[&by.Object()].push_back({of, size_t(count)});
}

// Objects an object stands for once its components have made their copies: itself, its children, and the
// copies, each as heavy as what it copies. Saturates past the budget.
size_t PackageReader::Weight(const SceneObject& o, std::set<const SceneObject*>& visiting) {
    // One above the limit is enough to tell that there are too many, and holding every sum at it
    // keeps the arithmetic from overflowing.
    const size_t cap = limits_.maxObjects + 1;
    // visiting holds the objects on the way down to this one, and each is taken out again on
    // return. An object reached twice side by side is therefore accepted; only one that leads back
    // to itself is refused.
    if (!visiting.insert(&o).second)
        Refuse("objects copy each other at run time without end (at '" + o.Name() + "')");
    size_t w = 1;
    for (const auto& child : o.Children())
        w = std::min(cap, w + Weight(*child, visiting));
    if (auto it = clones_.find(&o); it != clones_.end())
        for (const CloneDeclaration& d : it->second) {
            // Comparing by division keeps d.count * each from overflowing. With cap 1001, w 1 and
            // a copied object of weight 4, 300 copies are above 1000 / 4 = 250 and give the cap;
            // 200 copies give 1 + 800 = 801.
            const size_t each = Weight(*d.of, visiting);
            w = each != 0 && d.count > (cap - w) / each ? cap : std::min(cap, w + d.count * each);
        }
    visiting.erase(&o);
    return w;
}

void PackageReader::CountClones() {
    if (clones_.empty())
        return;
    size_t total = 0;
    // Runs over the finished assets, since a declaration may name an object anywhere in its tree.
    // total is held at one above the limit, like the weights it adds, and visiting starts empty
    // for each root.
    for (auto& [n, root] : package_->assets_) {
        std::set<const SceneObject*> visiting;
        total = std::min(limits_.maxObjects + 1, total + Weight(*root, visiting));
    }
    if (total > limits_.maxObjects)
        Refuse("more than " + std::to_string(limits_.maxObjects) +
               " objects, counting those its components copy at run time");
    objects_ = std::max(objects_, total);
}

std::shared_ptr<Texture> PackageReader::PictureNamed(const std::string& file) {
    auto& pictures = package_->pictures_;
    // A picture named by several fields or copies is read, decoded and counted against the pixel
    // limit once, and all of them share one Texture.
    if (auto it = pictures.find(file); it != pictures.end())
        return it->second;
    if (!entries_.count(file))
        Refuse("no picture '" + file + "' in the package");
    ReadPicture(file);
    unsigned char* const bytes = buffers_.picture.Data();
    const size_t size = sizes_[file];
    // The header's size is checked before decoding, so a tiny file cannot ask for a huge picture.
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // A PNG starts with 8 bytes of signature, 4 of chunk length and the type IHDR at 12, then has
    // the width at 16 and the height at 20: 24 bytes are the least needed to read both.
    if (size < 24 || std::memcmp(bytes, signature, 8) != 0 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        Refuse("'" + file + "' is not a PNG picture");
    // PNG numbers have the highest byte first: 00 00 02 80 is 640. Each byte is widened to
    // uint32_t before the shift, as a byte of 128 or more shifted by 24 does not fit an int.
    auto be32 = [&](size_t at) {
        const unsigned char* p = bytes + at;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    const uint32_t w = be32(16), h = be32(20);
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 and pass.
    if (w == 0 || h == 0 || w > uint32_t(limits_.maxPictureSide) || h > uint32_t(limits_.maxPictureSide) ||
        uint64_t(w) * h > limits_.maxPixels)
        Refuse("picture '" + file + "' is " + std::to_string(w) + " x " + std::to_string(h) +
               ", beyond the limit");
    // All pictures together: eight pictures each just within the limit would still take gigabytes.
    pixels_ += uint64_t(w) * h;
    // Counted before the decoder runs, so a picture that breaks the budget costs no memory for its
    // pixels.
    if (pixels_ > limits_.maxPixels)
        Refuse("pictures decode to more than " + std::to_string(limits_.maxPixels) +
               " pixels in all (the limit of the package)");
    // The kinds packages hold are decoded here, straight into the picture; other kinds, and anything out of
    // the ordinary, by the general decoder, which has the last word on what is damaged.
    cv::Mat decoded = DecodePlainPng(bytes, size, buffers_.rows);
    if (decoded.empty())
        decoded = cv::imdecode(cv::Mat(1, int(size), CV_8U, bytes), cv::IMREAD_UNCHANGED);
    if (decoded.empty())
        Refuse("picture '" + file + "' cannot be decoded");
    // 16-bit samples are brought down to 8 bits: 65535 / 257 = 255 and 32896 / 257 = 128.
    if (decoded.depth() != CV_8U)
        decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
    if (decoded.channels() == 1)
        cv::cvtColor(decoded, decoded, cv::COLOR_GRAY2BGR);
    else if (decoded.channels() == 2)
        Refuse("picture '" + file + "' has an unsupported channel layout");
    auto texture = std::make_shared<Texture>(decoded);
    texture->name = file;
    // Entered only after the checks above have passed, so the table does not hold a picture that
    // was refused.
    pictures[file] = texture;
    return texture;
}

void PackageReader::ReadTable() {
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    if (count < 0)
        Fail("damaged zip archive");
    if (uint64_t(count) > limits_.maxEntries)
        Fail("holds " + std::to_string(count) + " entries, more than " + std::to_string(limits_.maxEntries));
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // libzip marks the fields it could fill in st.valid. A name and a size are needed for
        // everything below, while method, CRC and packed size may be missing and are noted only
        // when given.
        if (zip_stat_index(zip_, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE))
            Fail("damaged zip archive (entry " + std::to_string(i) + ")");
        std::string entry = st.name;
        if (!SafeEntryName(entry))
            Fail("entry '" + entry + "' names a path outside the package");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            Fail("entry '" + entry + "' is encrypted");
        total += st.size;
        // st.size is tested on its own as well, since one absurd size could wrap the 64-bit sum
        // back to a small number.
        if (st.size > limits_.maxTotalBytes || total > limits_.maxTotalBytes)
            Fail("unpacks to more than " + std::to_string(limits_.maxTotalBytes >> 20) + " MB");
        if (entry.back() == '/')
            continue; // a folder
        // emplace keeps the first entry and reports false for the second. Without this stop,
        // sizes_ and crcs_ would be overwritten with the second entry's values while entries_
        // still led to the first.
        if (!entries_.emplace(entry, zip_uint64_t(i)).second)
            Fail("entry '" + entry + "' appears twice");
        sizes_[entry] = st.size;
        // -1 matches neither method that ReadPicture handles itself, so an entry without a known
        // one is read through libzip.
        methods_[entry] = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : -1;
        if (st.valid & ZIP_STAT_CRC)
            crcs_[entry] = st.crc;
        if (st.valid & ZIP_STAT_COMP_SIZE)
            packedSizes_[entry] = st.comp_size;
        // A stored entry is its own packed form, so both sizes have to agree; ReadPicture counts
        // on it when it reads such an entry by ranges of the unpacked size.
        if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
            (!(st.valid & ZIP_STAT_COMP_SIZE) || st.comp_size != st.size))
            Fail("entry '" + entry + "' is damaged: stored, but its sizes differ");
    }
    package_->entryCount_ = entries_.size();
}

std::string PackageReader::ReadEntry(const std::string& entry, uint64_t maxBytes) {
    const uint64_t size = sizes_[entry];
    // Held against the limit before the string is made, so a size in the table cannot claim memory
    // beyond maxBytes.
    if (size > maxBytes)
        Fail("'" + entry + "' is larger than " + std::to_string(maxBytes) + " bytes");
    std::string out(size, '\0');
    ReadInto(entry, 0, reinterpret_cast<unsigned char*>(out.data()), size);
    return out;
}

void PackageReader::ReadInto(const std::string& entry, zip_flags_t flags, unsigned char* to, uint64_t size) {
    zip_file_t* f = zip_fopen_index(zip_, entries_[entry], flags);
    if (!f)
        Fail("'" + entry + "' cannot be read: " + zip_strerror(zip_));
    zip_int64_t got = size ? zip_fread(f, to, size) : 0;
    // One byte more must not come: the table's size is what was checked against the limits.
    char extra;
    zip_int64_t more = zip_fread(f, &extra, 1);
    // Taken before zip_fclose, which frees f and its error text with it.
    std::string fileError = got < 0 || more < 0 ? zip_file_strerror(f) : "";
    zip_fclose(f);
    if (got < 0 || more < 0)
        Fail("'" + entry + "' is damaged: " + fileError);
    if (uint64_t(got) != size || more != 0)
        Fail("'" + entry + "' is damaged: its size does not match the table");
}

bool PackageReader::ReadRange(zip_uint64_t index, zip_uint64_t start, zip_uint64_t length, unsigned char* to,
                              std::string& error) {
    zip_source_t* source = zip_source_zip(zip_, zip_, index, 0, start, zip_int64_t(length));
    if (!source) {
        error = zip_strerror(zip_);
        return false;
    }
    bool whole = zip_source_open(source) == 0;
    if (!whole)
        error = zip_error_strerror(zip_source_error(source));
    for (zip_uint64_t done = 0; whole && done < length;) {
        // A read may bring less than was asked for, so it goes on from done until length bytes are
        // there. Zero before that is an early end, a negative result an error; max keeps the
        // negative one from becoming a huge unsigned step.
        const zip_int64_t got = zip_source_read(source, to + done, length - done);
        if (got <= 0) {
            error = got < 0 ? zip_error_strerror(zip_source_error(source)) : "it ends early";
            whole = false;
        }
        done += zip_uint64_t(std::max<zip_int64_t>(got, 0));
    }
    zip_source_close(source);
    zip_source_free(source);
    return whole;
}

void PackageReader::ReadPicture(const std::string& entry) {
    const uint64_t size = sizes_[entry];
    unsigned char* const to = buffers_.picture.Hold(size);
    const auto crc = crcs_.find(entry);
    const auto packed = packedSizes_.find(entry);
    const int method = methods_[entry];
    // A packed size larger than any file we read is damage that libzip's own reading reports.
    if (crc == crcs_.end() || packed == packedSizes_.end() || packed->second > limits_.maxFileBytes ||
        size < 2 || (method != ZIP_CM_STORE && method != ZIP_CM_DEFLATE)) {
        // The plain way, through libzip and its own checks. An entry of 0 or 1 bytes belongs here
        // because the split below needs at least one byte in each range.
        ReadInto(entry, 0, to, size);
        return;
    }
    // Read whole through libzip, an entry has its CRC checked by zlib's code, at a third of the speed of
    // libdeflate's, and is unpacked by zlib, slower again. So a stored entry is read in two ranges, which
    // libzip does not check, a packed one as it lies in the archive, unpacked by libdeflate; both are
    // checked here. The CRC covers every byte of the PNG, so its decoder checks neither chunk CRCs nor
    // Adler-32 again.
    if (method == ZIP_CM_STORE) {
        std::string error;
        // For 5000 bytes these are byte 0 and bytes 1 to 4999, laid end to end in the buffer; a
        // failure of the first skips the second.
        if (!ReadRange(entries_[entry], 0, 1, to, error) ||
            !ReadRange(entries_[entry], 1, size - 1, to + 1, error))
            Fail("'" + entry + "' is damaged: " + error);
    } else {
        auto& unpacker = buffers_.unpacker;
        // Made for the first packed picture and kept with the buffers for the next ones.
        if (!unpacker)
            unpacker.reset(libdeflate_alloc_decompressor());
        if (!unpacker)
            Fail("'" + entry + "' cannot be read: out of memory");
        unsigned char* const from = buffers_.packed.Hold(packed->second);
        // With this flag the bytes come as they are packed, so the size ReadInto checks against is
        // the packed one.
        ReadInto(entry, ZIP_FL_COMPRESSED, from, packed->second);
        // Exactly the size of the table, not a byte more or less.
        if (libdeflate_deflate_decompress(unpacker.get(), from, packed->second, to, size, nullptr) !=
            LIBDEFLATE_SUCCESS)
            Fail("'" + entry + "' is damaged: its packed data does not unpack to its size");
    }
    // Both ways above end here: the table's CRC is over the unpacked bytes, so one check covers a
    // stored and an unpacked entry alike.
    if (libdeflate_crc32(0, to, size) != crc->second)
        Fail("'" + entry + "' is damaged: CRC error");
}

json PackageReader::ParseManifest(const std::string& text) {
    const int maxDepth = limits_.maxJsonDepth;
    try {
        // The callback runs while the text is being parsed, so nesting that goes too deep stops
        // the parse on the spot, by an exception thrown right through the parser. Returning true
        // keeps each value.
        return json::parse(text, [maxDepth](int depth, json::parse_event_t, json&) {
            if (depth > maxDepth)
                throw Refusal{"nested deeper than " + std::to_string(maxDepth) + " levels"};
            return true;
        });
    } catch (const json::exception& e) {
        Fail(std::string(AssetPackage::kManifestName) + " is not valid JSON: " + e.what());
    } catch (const Refusal& r) {
        Fail(std::string(AssetPackage::kManifestName) + " is " + r.what);
    }
}

void PackageReader::ResolvePictures(Component& c) {
    // The engine's own picture fields carry file names; they become pictures here.
    auto picture = [&](const std::string& file, const char* field) -> std::shared_ptr<Texture> {
        if (file.empty())
            return nullptr;
        try {
            // PictureNamed knows the file but not the field. A text that starts with "field '"
            // tells BuildAsset that the field is already given, and the bare throw passes on the
            // same, changed exception.
            return PictureNamed(file);
        } catch (Refusal& r) {
            r.what = std::string("field '") + field + "': " + r.what;
            throw;
        }
    };
    // Runs at the end of the first pass, when the file names have been read from the manifest; an
    // empty name leaves the picture as it is.
    if (auto* image = dynamic_cast<Image*>(&c); image && !image->spriteName.empty())
        image->sprite = picture(image->spriteName, "sprite");
    if (auto* sprite = dynamic_cast<SpriteRenderer*>(&c); sprite && !sprite->spriteName.empty())
        sprite->sprite = picture(sprite->spriteName, "sprite");
    if (auto* renderer = dynamic_cast<Renderer*>(&c))
        if (auto m = renderer->FirstMaterial(); m && !m->pictureName.empty())
            m->picture = picture(m->pictureName, "texture");
}

std::unique_ptr<SceneObject> PackageReader::BuildObject(const json& j, const std::string& path, int depth,
                                                        std::vector<Made>& made, std::string& where) {
    where = "object '" + path + "'";
    // A copied asset is built at the depth of the object that copies it, so nesting through copies
    // counts against the same limit.
    if (depth > limits_.maxObjectDepth)
        Refuse("objects nested deeper than " + std::to_string(limits_.maxObjectDepth));
    if (++objects_ > limits_.maxObjects)
        Refuse("more than " + std::to_string(limits_.maxObjects) + " objects");
    if (!j.is_object())
        WrongKind(j, "an object");
    std::unique_ptr<SceneObject> go;
    if (j.contains("asset")) {
        // A copy of another asset of the package, placed here; it keeps its own references.
        OnlyKeys(j, {"asset", "name", "active", "position", "rotation", "scale"}, "an asset copy");
        // The copy comes back finished: BuildAsset has read its fields and resolved its references
        // against its own root. Its components do not enter made, so the outer asset does not read
        // them a second time.
        go = BuildAsset(TextOf(j["asset"]), depth);
        where = "object '" + path + "'";
        if (j.contains("name"))
            go->SetName(TextOf(j["name"]));
    } else {
        OnlyKeys(j, {"name", "active", "position", "rotation", "scale", "components", "children"},
                 "an object");
        if (!j.contains("name"))
            Refuse("an object needs a name");
        std::string name = TextOf(j["name"]);
        // References join names with '/' and set off a component type with '#', so neither could
        // be told apart from part of a name.
        if (name.empty() || name.find('/') != std::string::npos || name.find('#') != std::string::npos)
            Refuse("object names are not empty and hold no '/' or '#'");
        go = std::make_unique<SceneObject>(name);
    }
    // Switched before components arrive, so that nothing of theirs runs.
    if (j.contains("active"))
        go->SetActive(Bool(j["active"]));
    Transform& t = go->Placement();
    if (j.contains("position"))
        t.positionInParent = Vec3(j["position"]);
    if (j.contains("rotation")) {
        Vector3 e = Vec3(j["rotation"]);
        t.rotationInParent = Quaternion::Euler(e.x, e.y, e.z);
    }
    if (j.contains("scale"))
        t.scaleInParent = Vec3(j["scale"]);
    if (j.contains("asset"))
        return go;

    if (j.contains("components")) {
        int index = 0;
        for (const json& cj : Array(j["components"], 0, limits_.maxListLength, "a list of components")) {
            ++index;
            where = "object '" + path + "', component " + std::to_string(index);
            if (!cj.is_object() || !cj.contains("type"))
                Refuse("a component is an object with a \"type\"");
            std::string type = TextOf(cj["type"]);
            where += " (" + type + ")";
            auto c = ComponentRegistry::Create(type);
            if (!c)
                Refuse("unknown component type '" + type + "'");
            if (cj.contains("enabled"))
                c->SetEnabled(Bool(cj["enabled"]));
            // Kept before the move, which leaves c empty. made only points to the component, until
            // BuildAsset has filled its fields.
            Component* raw = c.get();
            SceneWorld::AdoptUnborn(*go, std::move(c));
            made.push_back({raw, &cj, where});
        }
    }
    if (j.contains("children")) {
        for (const json& child : Array(j["children"], 0, limits_.maxListLength, "a list of objects")) {
            std::string childName =
                child.is_object() && child.contains("name") && child["name"].is_string()
                    ? child["name"].get<std::string>()
                    : (child.is_object() && child.contains("asset") && child["asset"].is_string()
                           ? child["asset"].get<std::string>()
                           : "?");
            // where is shared by the whole descent, so on a refusal it holds the innermost place
            // reached.
            auto built = BuildObject(child, path + "/" + childName, depth + 1, made, where);
            SceneWorld::AdoptUnbornChild(*go, std::move(built));
        }
    }
    return go;
}

std::unique_ptr<SceneObject> PackageReader::BuildAsset(const std::string& assetName, int depth) {
    auto it = assetData_.find(assetName);
    if (it == assetData_.end())
        Refuse("no asset '" + assetName + "' in the package");
    // building_ lists the assets from the outermost to the one being built now. If A copies B and
    // B copies A, the second request for A is refused with "A -> B -> A"; without the check the
    // recursion would go on until some other limit stopped it.
    if (std::find(building_.begin(), building_.end(), assetName) != building_.end()) {
        std::string chain;
        for (auto& b : building_)
            chain += b + " -> ";
        Refuse("assets copy each other in a cycle: " + chain + assetName);
    }
    building_.push_back(assetName);
    // Read has made sure that the key is there, which the const operator[] does not check.
    const json& object = (*it->second)["object"];
    std::vector<Made> made;
    std::string where;
    std::string rootName = object.is_object() && object.contains("name") && object["name"].is_string()
                               ? object["name"].get<std::string>()
                               : assetName;
    std::unique_ptr<SceneObject> root;
    try {
        root = BuildObject(object, rootName, depth, made, where);
        // Values first, then references: a reference may point at any object of the finished tree.
        for (int pass = 0; pass < 2; ++pass)
            for (Made& m : made) {
                where = m.where;
                // A fresh reader for each component and pass: its set of used keys and its current
                // field must not carry over.
                FieldReader reader(*this, *m.data, *root, m.component->Object(), pass == 1);
                reader.component_ = m.component;
                try {
                    m.component->VisitFields(reader);
                    if (pass == 0)
                        ResolvePictures(*m.component);
                } catch (Refusal& r) {
                    // The field is added only if one has been read and the text does not name one
                    // already, as it does when it comes from ResolvePictures.
                    if (!reader.CurrentField().empty() && r.what.rfind("field '", 0) != 0)
                        r.what = "field '" + reader.CurrentField() + "': " + r.what;
                    throw;
                }
                // Left-over keys are looked for once, after the component has asked for all of its
                // fields. type and enabled are left out because BuildObject has read them.
                if (pass == 0)
                    for (auto f = m.data->begin(); f != m.data->end(); ++f)
                        if (f.key() != "type" && f.key() != "enabled" && !reader.used.count(f.key())) {
                            if (const char* now = RenamedField(f.key()))
                                Refuse("field '" + f.key() + "' is now '" + now + "'");
                            Refuse("unknown field '" + f.key() + "' of " + m.component->TypeName());
                        }
            }
    } catch (Refusal& r) {
        // The innermost asset names itself first; the assets that copy it see its prefix and leave
        // the text alone, so the message points at the place where the mistake is.
        if (r.what.rfind("asset '", 0) != 0)
            r.what = "asset '" + assetName + "', " + where + ": " + r.what;
        building_.pop_back();
        throw;
    }
    building_.pop_back();
    return root;
}

std::shared_ptr<AssetPackage> PackageReader::Read() {
    package_ = std::shared_ptr<AssetPackage>(new AssetPackage());
    package_->name_ = name_;
    // Has to come first: ReadEntry looks sizes and indices up in the maps it fills.
    ReadTable();
    if (!entries_.count(AssetPackage::kManifestName))
        Fail(std::string("has no ") + AssetPackage::kManifestName);
    manifest_ = ParseManifest(ReadEntry(AssetPackage::kManifestName, limits_.maxManifestBytes));
    try {
        if (!manifest_.is_object())
            WrongKind(manifest_, "an object");
        OnlyKeys(manifest_, {"format", "assets"}, "the manifest");
        if (!manifest_.contains("format") || Int(manifest_["format"]) != AssetPackage::kFormat)
            Refuse("\"format\" must be " + std::to_string(AssetPackage::kFormat));
        if (!manifest_.contains("assets"))
            Refuse("\"assets\" is missing");
        const json& assets = Array(manifest_["assets"], 0, limits_.maxListLength, "a list of assets");
        // assetData_ sorts by name, so the manifest's order is kept apart; LoadAllAssets and
        // AssetNames give the assets in it.
        std::vector<std::string> order;
        for (const json& a : assets) {
            if (!a.is_object())
                WrongKind(a, "an asset object");
            OnlyKeys(a, {"name", "object"}, "an asset");
            if (!a.contains("name") || !a.contains("object"))
                Refuse("an asset needs a name and an object");
            std::string n = TextOf(a["name"]);
            if (n.empty() || !assetData_.emplace(n, &a).second)
                Refuse("asset names must be given and differ: '" + n + "'");
            order.push_back(n);
        }
        for (const std::string& n : order)
            package_->assets_.emplace_back(n, BuildAsset(n, 0));
    } catch (const Refusal& r) {
        Fail(std::string(AssetPackage::kManifestName) + ": " + r.what);
    }
    try {
        CountClones();
    } catch (const Refusal& r) {
        Fail(std::string(AssetPackage::kManifestName) + ": " + r.what);
    }
    package_->objectCount_ = objects_;
    return package_;
}

namespace {

struct Archive {
    zip_t* zip = nullptr;
    // zip_discard closes the archive without writing anything back, both after a load and when an
    // exception passes.
    ~Archive() {
        if (zip)
            zip_discard(zip);
    }
};

std::string OpenError(int code) {
    // The error object exists only to get libzip's text for the code; the text is copied into a
    // string before zip_error_fini releases it.
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = code == ZIP_ER_NOZIP
                           ? "not a zip archive"
                           : std::string("not a readable zip archive (") + zip_error_strerror(&e) + ")";
    zip_error_fini(&e);
    return text;
}

} // namespace

std::shared_ptr<AssetPackage> AssetPackage::LoadFromFile(const std::string& path,
                                                         const PackageLimits& limits) {
    const std::string name = std::filesystem::path(path).filename().string();
    std::error_code ec;
    // With ec the call reports trouble by returning false instead of throwing, so a path that
    // cannot be looked at ends as a missing file too.
    if (!std::filesystem::is_regular_file(path, ec))
        throw MissingFileError("package '" + name + "': no file " + path);
    // The size is checked before anything is read, and entries are read from the file as they are needed:
    // a huge file costs neither its size in memory nor the time to read it.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        throw FileSystemError("package '" + name + "': cannot read " + path);
    if (size > limits.maxFileBytes)
        throw PackageError("package '" + name + "': the file is " + std::to_string(size) +
                           " bytes, more than the limit of " + std::to_string(limits.maxFileBytes));
    int code = 0;
    Archive a;
    a.zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!a.zip)
        throw PackageError("package '" + name + "': " + OpenError(code));
    return PackageReader(a.zip, name, limits).Read();
}

std::shared_ptr<AssetPackage> AssetPackage::LoadFromMemory(const void* data, size_t size,
                                                           const std::string& name,
                                                           const PackageLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    // With 0 as the third argument libzip neither copies nor frees data, so the caller's memory
    // must stay in place until this returns.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw PackageError("package '" + name + "': cannot be read");
    }
    Archive a;
    // On success the archive takes the source over and zip_discard frees it; on failure it is
    // still ours, hence the zip_source_free below. The code is read from error before error is
    // released.
    a.zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!a.zip) {
        int code = zip_error_code_zip(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        throw PackageError("package '" + name + "': " + OpenError(code));
    }
    zip_error_fini(&error);
    return PackageReader(a.zip, name, limits).Read();
}

AssetPackage::~AssetPackage() = default;

std::vector<SceneObject*> AssetPackage::LoadAllAssets() const {
    // The package keeps hold of the objects; these pointers are good only until Unload or until
    // the package is destroyed.
    std::vector<SceneObject*> out;
    for (auto& [n, root] : assets_)
        out.push_back(root.get());
    return out;
}

SceneObject* AssetPackage::LoadAsset(const std::string& assetName) const {
    for (auto& [n, root] : assets_)
        if (n == assetName)
            return root.get();
    return nullptr;
}

std::vector<std::string> AssetPackage::AssetNames() const {
    std::vector<std::string> out;
    for (auto& [n, root] : assets_)
        out.push_back(n);
    return out;
}

void AssetPackage::Unload() {
    // Pointers from LoadAsset and LoadAllAssets dangle after this, while a Texture lives on for as
    // long as something else shares it.
    assets_.clear();
    pictures_.clear();
}

} // namespace Tovrel::Senvale::Platform
