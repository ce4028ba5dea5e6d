# The virtual card's libraries: the applet core with its card images, and its
# adapter behind the card library's command channel. Included by this folder's
# CMakeLists.txt and by the fuzz build, which records its seeds from the card.
find_package(nlohmann_json 3 REQUIRED)

set(dir ${CMAKE_CURRENT_LIST_DIR})
add_library(vcard_core STATIC
  ${dir}/CardTlv.cpp
  ${dir}/CardCommand.cpp
  ${dir}/CardImage.cpp
  ${dir}/CardCrypto.cpp
  ${dir}/CardSmCrypto.cpp
  ${dir}/SmSession.cpp
  ${dir}/MutualAuthentication.cpp
  ${dir}/VirtualCard.cpp
  ${dir}/VirtualCardFiles.cpp
  ${dir}/VirtualCardSecurity.cpp
  ${dir}/PinAccessRules.cpp
  ${dir}/VirtualCardObjects.cpp
  ${dir}/SecurityObjectWriter.cpp
  ${dir}/VirtualCardChannel.cpp
  ${dir}/VirtualCardChip.cpp
  ${dir}/VirtualCardCardManager.cpp
  ${dir}/LoadFile.cpp
  ${dir}/CardImageParts.cpp
  ${dir}/CardImageFactory.cpp
  ${dir}/CardFamily.cpp
  ${dir}/FamilyLayouts.cpp
  ${dir}/FamilyImages.cpp
  ${dir}/CardImageDifferences.cpp)
target_compile_options(vcard_core PRIVATE ${KESTRONA_WARNINGS})
target_include_directories(vcard_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vcard_core PUBLIC OpenSSL::Crypto nlohmann_json::nlohmann_json)

# The in-process adapter needs the library's command channel.
if(EXISTS ${PROJECT_SOURCE_DIR}/Terminal/Apdu/ICommandHandler.h)
  add_library(vcard_handler STATIC ${dir}/VirtualCardHandler.cpp)
  target_compile_options(vcard_handler PRIVATE ${KESTRONA_WARNINGS})
  target_link_libraries(vcard_handler PUBLIC vcard_core terminal_card)
endif()
unset(dir)
