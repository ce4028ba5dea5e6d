// The program's one SOAP namespace table. The runtime gives it to every
// context it creates, the job reader's included; a program that links the
// card library has no other. The "SOAP-ENV" row names SOAP 1.1, so every
// context speaks it; the second column of the first four rows also matches
// the dated W3C forms on input. Every outgoing envelope declares all rows.
#include <stdsoap2.h>

SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns", "urn:sZARUraRiruzod", nullptr, nullptr},
    {"cms", "http://cms.kestrona/", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
