#pragma once

// Until the card profiles are built, every family of the card registry's ATR
// table is served by the test profile under the family's own type name,
// label and generation, so a virtual card presented with a family's ATR is
// recognised as that family. Calling it again changes nothing.
void RegisterManagerTestProfiles();
