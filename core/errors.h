#pragma once
// The program's failures. Each kind carries the name the last-chance error box shows.
#include <stdexcept>
#include <string>

namespace qv {

class EFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* KindName() const { return "EFailure"; }
};

#define QV_FAILURE_KIND(Name)                                   \
    class Name : public EFailure {                              \
    public:                                                     \
        using EFailure::EFailure;                               \
        const char* KindName() const override { return #Name; } \
    }

QV_FAILURE_KIND(EWriteError);        // "Unable to write to %s"
QV_FAILURE_KIND(ERangeError);        // "Range check error"
QV_FAILURE_KIND(EConvertError);      // "'%s' is not a valid integer value"
QV_FAILURE_KIND(EOutOfResources);    // "Cannot create shell notification icon"
QV_FAILURE_KIND(EInvalidOperation);  // "Cannot make a visible window modal"

#undef QV_FAILURE_KIND

}  // namespace qv
