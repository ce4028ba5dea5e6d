#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Base of everything read from or written to a card: a name, a property-changed
// signal and a flag that remembers whether any property ever changed.
class CardObject {
public:
    using PropertyChangedSignalType = boost::signals2::signal<void(std::string)>;

    explicit CardObject(const std::string& name);
    virtual ~CardObject();

    CardObject(const CardObject&) = delete;
    CardObject& operator=(const CardObject&) = delete;

    // Slots run after those already connected; dropping the returned
    // connection leaves the slot connected for the object's life.
    boost::signals2::connection PropertyChanged(const PropertyChangedSignalType::slot_type& slot);

    bool GetIsChanged() const { return IsChanged; }
    const std::string& GetName() const { return Name; }

    // True while the object holds a secret (a PIN value, key parts); the
    // card's cache keeps no such object.
    virtual bool HoldsSecrets() const { return false; }

protected:
    // Marks the object changed first, so a throwing slot cannot leave it unmarked.
    void RaisePropertyChanged(const std::string& property);

private:
    const std::string Name;
    PropertyChangedSignalType PropertyChangedSignal;
    bool IsChanged = false;
};

} // namespace Dov::Ziruvorozo::Terminal
