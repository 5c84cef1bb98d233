// An unsorted list of names, each with an object slot (an opaque pointer).
#pragma once

#include <string>
#include <vector>

class TStringList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Appends a name with its object; gives the new item's index.
    int AddObject(const std::string& name, void* object);
    int Add(const std::string& name) { return AddObject(name, nullptr); }
    void Clear() { FItems.clear(); }

    // Each raises "List index out of bounds (%d)" for an index outside 0 .. Count-1.
    const std::string& Strings(int index) const;
    void* Objects(int index) const;
    void SetObject(int index, void* object);

private:
    void Check(int index) const;

    struct Item {
        std::string name;
        void* object;
    };
    std::vector<Item> FItems;
};
