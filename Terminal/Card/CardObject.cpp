/*
 * Implements the property-changed signal and the changed flag that each raise sets.
 */
#include "Terminal/Card/CardObject.h"

namespace Dov::Ziruvorozo::Terminal {

CardObject::CardObject(const std::string& name) : Name(name) {}

CardObject::~CardObject()
{
    // Every slot is disconnected in the destructor body, before any member is destroyed.
    PropertyChangedSignal.disconnect_all_slots();
}

boost::signals2::connection CardObject::PropertyChanged(const PropertyChangedSignalType::slot_type& slot)
{
    return PropertyChangedSignal.connect(slot, boost::signals2::at_back);
}

void CardObject::RaisePropertyChanged(const std::string& property)
{
    IsChanged = true;
    PropertyChangedSignal(std::string(property));
}

} // namespace Dov::Ziruvorozo::Terminal
