# Writes OUT, the digest that the play-script helper and the program each say
# they are built from: of every source listed in LIST (the sources both ends
# share). Run by the build whenever one of them changes; OUT is rewritten only
# when the digest changes, so that nothing is compiled again for nothing.
file(STRINGS "${LIST}" sources)
set(all "")
foreach(f IN LISTS sources)
  file(SHA256 "${f}" h)
  string(APPEND all "${h}\n")
endforeach()
string(SHA256 digest "${all}")
string(SUBSTRING "${digest}" 0 24 digest)
set(text "// Made by cmake/LeadInBuildId.cmake: the digest of the sources the play-script\n// helper and the program share.\n#include \"events/scripthost/scriptchannel.h\"\n\nconst char *leadin::BuildDigest()\n{\n    return \"${digest}\";\n}\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
