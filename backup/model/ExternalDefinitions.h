#pragma once

// Named sets of command templates for external programs (archivers and
// encryptors). Each definition is stored as one registry subkey named after
// the definition, holding one text value per field. Because the names are
// key names, the registry side compares them without case; lookups by name
// stay exact.

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/model/SafeRegistry.h"
#include "backup/model/SaveResult.h"
#include "platform/registry/RegistryTypes.h"

// One text field of a command record and its registry value name. Each
// record type specialises CommandFields with its fields in stored order.
template <class Commands>
struct CommandField {
    std::string_view name;
    std::string Commands::*member;
};

template <class Commands>
struct CommandFields;

// A definition name can be a key of its own: not empty and not a path.
inline bool isUsableDefinitionName(std::string_view name)
{
    return !name.empty() && name.find('\\') == std::string_view::npos;
}

template <class Commands>
class TExternalDefinition {
public:
    using CommandsType = Commands;

    // True when the definition differs from what the registry holds; a new
    // definition is unsaved.
    bool Modified = true;

    // Replaces every text; leaves Modified as it is.
    void SetCommands(const Commands& commands) { commands_ = commands; }
    void GetCommands(Commands& out) const { out = commands_; }
    const Commands& GetCommands() const { return commands_; }

    const std::string& GetName() const { return commands_.Name; }
    void SetName(std::string_view value) { set(&Commands::Name, value); }

    // A missing or unreadable value keeps the field's current text.
    void LoadFromRegistry(std::string_view keyPath)
    {
        TSafeRegistry reg;
        if (reg.openKeyReadOnly(keyPath)) {
            for (const auto& field : CommandFields<Commands>::value) {
                std::string& text = commands_.*field.member;
                reg.ReadStringDef(field.name, text, std::string(text));
            }
        }
        Modified = false;
    }

    // Writes every field when modified. A definition that could not be
    // written stays modified, so the next save tries again.
    SaveResult SaveToRegistry(std::string_view keyPath)
    {
        if (!Modified) return {};
        TSafeRegistry reg;
        if (!reg.openKey(keyPath, true)) return SaveResult::failed(std::string(keyPath));
        for (const auto& field : CommandFields<Commands>::value) {
            if (!reg.writeString(field.name, commands_.*field.member))
                return SaveResult::failed(std::string(keyPath) + ": " + std::string(field.name));
        }
        Modified = false;
        return {};
    }

protected:
    const std::string& get(std::string Commands::*field) const { return commands_.*field; }
    // Exact comparison: any change of text, letter case included, is a change.
    void set(std::string Commands::*field, std::string_view value)
    {
        if (commands_.*field == value) return;
        commands_.*field = value;
        Modified = true;
    }

private:
    Commands commands_;
};

// An ordered list that owns its definitions; items keep their address
// while they are in the list.
template <class Item>
class TExternalDefinitionList {
public:
    using Commands = typename Item::CommandsType;

    std::size_t Count() const { return items_.size(); }
    Item& operator[](std::size_t index) { return *items_.at(index); }
    const Item& operator[](std::size_t index) const { return *items_.at(index); }

    // The definition named exactly so (letter case counts); the last one
    // when several are; none for the reserved name.
    const Item* FindByName(std::string_view name) const
    {
        if (!reserved_.empty() && name == reserved_) return nullptr;
        for (auto it = items_.rbegin(); it != items_.rend(); ++it)
            if ((*it)->GetName() == name) return it->get();
        return nullptr;
    }
    Item* FindByName(std::string_view name)
    {
        return const_cast<Item*>(std::as_const(*this).FindByName(name));
    }

    // The commands of the definition of that name, else those of the fallback built-in.
    void GetCommands(std::string_view name, Commands& out) const
    {
        if (const Item* found = FindByName(name))
            found->GetCommands(out);
        else
            out = defaults_[fallback_];
    }
    Commands GetCommands(std::string_view name) const
    {
        Commands out;
        GetCommands(name, out);
        return out;
    }

    void DeleteByName(std::string_view name)
    {
        const Item* found = FindByName(name);
        std::erase_if(items_, [found](const auto& item) { return item.get() == found; });
    }

    // A name that can be stored beside the others: usable as a key name and
    // not the name of another definition in any letter case.
    bool CanUseName(std::string_view name, const Item* renamed = nullptr) const
    {
        if (!isUsableDefinitionName(name)) return false;
        return std::none_of(items_.begin(), items_.end(), [&](const auto& item) {
            return item.get() != renamed && platform::registry::namesEqual(item->GetName(), name);
        });
    }

    // Appends a definition; refused (nothing added, null returned) when its
    // name cannot be used.
    Item* Add(std::unique_ptr<Item> item)
    {
        if (!item || !CanUseName(item->GetName())) return nullptr;
        items_.push_back(std::move(item));
        return items_.back().get();
    }

    // Renames a definition of this list; refused when the name cannot be used.
    bool Rename(Item& item, std::string_view name)
    {
        if (!CanUseName(name, &item)) return false;
        item.SetName(name);
        return true;
    }

    void Delete(std::size_t index) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index)); }
    void Clear() { items_.clear(); }

    // Appends the built-in definitions, unsaved.
    void AddDefaults()
    {
        for (const Commands& commands : defaults_) {
            auto item = std::make_unique<Item>();
            item->SetCommands(commands);
            Add(std::move(item));
        }
    }

    // Replaces the list by the stored definitions, or by the built-in ones
    // when the section key does not exist. Writes nothing.
    void LoadFromRegistry()
    {
        Clear();
        std::vector<std::string> names;
        {
            TSafeRegistry reg;
            if (!reg.openKeyReadOnly(section_)) {
                AddDefaults();
                return;
            }
            names = reg.getKeyNames();
        }
        for (const std::string& name : names) {
            auto item = std::make_unique<Item>();
            item->LoadFromRegistry(subkey(name));
            // The key name is the definition's identity: a Name value that is
            // missing or names another key would lose it at the next save.
            if (!platform::registry::namesEqual(item->GetName(), name)) item->SetName(name);
            items_.push_back(std::move(item));
        }
    }

    // Writes the modified definitions and deletes the subkeys that no
    // definition names any more. Definitions whose names cannot be stored
    // (unusable, or shared in any letter case) are not written; when any
    // definition is not written, no subkey is deleted either, so the
    // registry keeps the last stored form of every definition.
    SaveResult SaveToRegistry()
    {
        std::vector<std::string> leftOver;
        {
            TSafeRegistry reg;
            if (!reg.openKey(section_, true)) return SaveResult::failed(std::string(section_));
            leftOver = reg.getKeyNames();
        }
        SaveResult result;
        for (const auto& item : items_) {
            const std::string& name = item->GetName();
            const auto sameName = [&name](std::string_view other) { return platform::registry::namesEqual(name, other); };
            const auto shared = std::count_if(items_.begin(), items_.end(),
                                              [&](const auto& other) { return sameName(other->GetName()); });
            if (!isUsableDefinitionName(name) || shared > 1)
                result.add(SaveResult::failed(subkey(name) + ": the name cannot be stored"));
            else
                result.add(item->SaveToRegistry(subkey(name)));
            if (const auto it = std::find_if(leftOver.begin(), leftOver.end(), sameName); it != leftOver.end())
                leftOver.erase(it);
        }
        if (!result.ok()) return result;
        for (const std::string& name : leftOver) {
            TSafeRegistry reg;
            if (!reg.deleteKey(subkey(name))) result.add(SaveResult::failed(subkey(name)));
        }
        return result;
    }

    // The same definitions (their texts) in the same order.
    bool operator==(const TExternalDefinitionList& other) const
    {
        return std::equal(items_.begin(), items_.end(), other.items_.begin(), other.items_.end(),
                          [](const auto& a, const auto& b) { return a->GetCommands() == b->GetCommands(); });
    }

protected:
    // fallback: the index of the built-in whose commands an unknown name gets.
    TExternalDefinitionList(std::string_view sectionKey, std::span<const Commands> defaults, std::size_t fallback,
                            std::string_view reservedName = {})
        : section_(sectionKey), defaults_(defaults), fallback_(fallback), reserved_(reservedName)
    {
    }
    TExternalDefinitionList(const TExternalDefinitionList& other)
        : section_(other.section_), defaults_(other.defaults_), fallback_(other.fallback_), reserved_(other.reserved_)
    {
        for (const auto& item : other.items_) items_.push_back(std::make_unique<Item>(*item));
    }
    TExternalDefinitionList& operator=(const TExternalDefinitionList& other)
    {
        if (this != &other) {
            TExternalDefinitionList copy(other);
            items_.swap(copy.items_);
        }
        return *this;
    }
    TExternalDefinitionList(TExternalDefinitionList&&) noexcept = default;
    TExternalDefinitionList& operator=(TExternalDefinitionList&&) noexcept = default;
    ~TExternalDefinitionList() = default;

    std::span<const Commands> defaults() const { return defaults_; }

private:
    std::string subkey(std::string_view name) const
    {
        std::string path(section_);
        path += '\\';
        path += name;
        return path;
    }

    std::string_view section_;
    std::span<const Commands> defaults_;
    std::size_t fallback_;
    std::string_view reserved_;
    std::vector<std::unique_ptr<Item>> items_;
};
