/*
 * Reads and writes one place in a juce::var tree, named by a path of escaped tokens. Both
 * directions split the pointer with splitTokens and step down one token at a time, by member name
 * in an object and by parseIndex in an array. get walks once and stops at the first token that
 * leads nowhere. set walks twice, first to prove that the whole path can be taken, then to write,
 * so its second walk relies on the checks of the first.
 */
#include "platform/JsonPointer.h"

#include "platform/UntrustedText.h"

namespace platform::JsonPointer
{

namespace
{
    /** The array index a token stands for, or nothing when it is no index. */
    std::optional<int> parseIndex (const juce::String& token, int arraySize)
    {
        // In an array of 3 this gives 3, one past the last element: get refuses that index, while
        // set takes it as an append.
        if (token == "-")
            return arraySize;

        // At most nine digits keep the value within an int: 999999999 fits, while ten digits could
        // overflow.
        if (token.isEmpty() || token.length() > 9 || ! token.containsOnly ("0123456789"))
            return std::nullopt;

        if (token.length() > 1 && token[0] == '0')
            return std::nullopt;

        return token.getIntValue();
    }

    bool isContainer (const juce::var& v)
    {
        return v.getDynamicObject() != nullptr || v.isArray();
    }

    // A pointer made of bytes that are no UTF-8 would read past its own end
    // as it is split, so it names nothing.
    bool isUsable (const juce::String& pointer)
    {
        return Quelm::UntrustedText::isValidUtf8 (pointer);
    }
} // namespace

// The first character is dropped unseen, so get and set check for the leading "/" themselves.
// "/a//b" gives "a", "" and "b", and "/" alone gives one empty token.
juce::StringArray splitTokens (const juce::String& pointer)
{
    juce::StringArray tokens;

    if (pointer.isEmpty() || ! isUsable (pointer))
        return tokens;

    // Split by hand: StringArray::addTokens would merge empty tokens away.
    auto rest = pointer.substring (1);

    for (;;)
    {
        const auto slash = rest.indexOfChar ('/');
        const auto raw = slash < 0 ? rest : rest.substring (0, slash);
        // "~1" has to go first: "~01" then ends as "~1", while the other order would turn it into
        // "~1" and then into "/".
        tokens.add (raw.replace ("~1", "/").replace ("~0", "~"));

        if (slash < 0)
            break;

        rest = rest.substring (slash + 1);
    }

    return tokens;
}

std::optional<juce::var> get (const juce::var& root, const juce::String& pointer)
{
    if (pointer.isEmpty() || ! isUsable (pointer))
        return std::nullopt;

    if (! pointer.startsWithChar ('/'))
        return juce::var();

    const juce::var* current = &root;

    for (auto& token : splitTokens (pointer))
    {
        if (auto* object = current->getDynamicObject())
        {
            // juce::Identifier cannot be empty, so no member has an empty name.
            if (token.isEmpty())
                return std::nullopt;

            const auto* member = object->getProperties().getVarPointer (juce::Identifier (token));

            if (member == nullptr)
                return std::nullopt;

            current = member;
        }
        else if (auto* array = current->getArray())
        {
            const auto index = parseIndex (token, array->size());

            // "-" and an index equal to the size both end here, since there is no element to read
            // yet.
            if (! index || ! juce::isPositiveAndBelow (*index, array->size()))
                return std::nullopt;

            current = &array->getReference (*index);
        }
        else
        {
            return std::nullopt;
        }
    }

    return *current;
}

bool set (juce::var& root, const juce::String& pointer, const juce::var& value)
{
    if (pointer.isEmpty() || ! isUsable (pointer) || ! pointer.startsWithChar ('/'))
        return false;

    const auto tokens = splitTokens (pointer);

    // Check the whole path first, so that a set that fails changes nothing.
    {
        const juce::var* current = &root;
        // True once the path leaves what exists. The write below then makes an object for each
        // step still missing, even before a token of digits: with "/list/0" and no "list", "list"
        // becomes an object with a member "0", not an array.
        bool creating = false;

        for (int i = 0; i < tokens.size(); ++i)
        {
            // Below a new object every token names a member, and a member
            // name cannot be empty.
            if (creating)
            {
                if (tokens[i].isEmpty())
                    return false;

                continue;
            }

            const auto& token = tokens[i];
            const bool last = i == tokens.size() - 1;

            if (auto* object = current->getDynamicObject())
            {
                if (token.isEmpty())
                    return false;

                const auto* member = object->getProperties().getVarPointer (juce::Identifier (token));

                if (member == nullptr || member->isVoid())
                    creating = true;
                else
                    current = member;
            }
            else if (auto* array = current->getArray())
            {
                const auto index = parseIndex (token, array->size());

                if (! index || *index > array->size())
                    return false;

                if (*index == array->size() || array->getReference (*index).isVoid())
                    creating = true;
                else
                    current = &array->getReference (*index);
            }
            else
            {
                return false;
            }

            if (! last && ! creating && ! isContainer (*current))
                return false;
        }
    }

    juce::var* current = &root;

    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto& token = tokens[i];
        const bool last = i == tokens.size() - 1;
        // A lambda, so that an object is made only when a step needs one, and a new one each time.
        const auto next = [&]
        {
            return last ? value : juce::var (new juce::DynamicObject());
        };

        if (auto* object = current->getDynamicObject())
        {
            const juce::Identifier name (token);
            auto& properties = object->getProperties();

            if (last || ! properties.contains (name) || properties[name].isVoid())
                properties.set (name, next());

            // Looked up after the write, since adding a member can move the stored values.
            current = properties.getVarPointer (name);
        }
        else if (auto* array = current->getArray())
        {
            // Dereferenced without a test because the first walk accepted this token against the
            // same array, which has not grown since.
            const auto index = *parseIndex (token, array->size());

            if (index == array->size())
                array->add (next());
            else if (last || array->getReference (index).isVoid())
                array->set (index, next());

            current = &array->getReference (index);
        }
    }

    return true;
}

} // namespace platform::JsonPointer
