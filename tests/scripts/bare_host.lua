-- Run by a host that exports neither archive entry point.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

t.case("archive keys stay known but reach an empty entry", function()
  for _, key in ipairs({ "qva", "qv2" }) do
    t.checkerr("Access Violation", zovur_exists, "x.bin", key)
    t.checkerr("Access Violation", zovur_getFileInfo, "x.bin", key)
  end
  t.checkerr("Unknown Key: QVA", zovur_exists, "x.bin", "QVA")
end)

t.case("a keyless search ends at the first empty entry", function()
  t.checkerr("Access Violation", zovur_exists, "x.bin")
  t.checkerr("Access Violation", zovur_getFileInfo, "x.bin")
end)

t.case("loose files are still found", function()
  t.touch("here.txt")
  t.results(t.pack(zovur_exists("here.txt")), true)
  t.results(t.pack(zovur_getFileInfo("here.txt")), "here.txt", 0, 0)
  os.remove("here.txt")
end)

t.finish()
