package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

local function calls() return table.concat(qvhost.takeCalls(), " ") end

qvhost.addEntry("qva", "data/both.bin", "DATA/BOTH.QVA", 1, 2)
qvhost.addEntry("qv2", "data/both.bin", "DATA/BOTH.QV2", 3, 4)
qvhost.addEntry("qv2", "data/late.bin", "DATA/LATE.BIN", 5, 6)
qvhost.addEntry("qva", "edge", "EDGE", 2147483647, -2147483648)
qvhost.addEntry("qva", "long", string.rep("L", 300), 7, 8)
qvhost.addEntry("qva", "full", string.rep("F", 256), 9, 10)
qvhost.addEntry("qva", "commas", "a,5,6", 11, 12)
qvhost.addEntry("qv2", "emptyname", "", -1, -2)
qvhost.addEntry("qva", "shadow.txt", "IN-ARCHIVE", 1, 1)

t.touch("shadow.txt")
t.touch("loose.txt")
t.touch("a,5,6")
t.touch("b,zz")

t.case("loose files and directories", function()
  t.results(t.pack(zovur_exists("loose.txt")), true)
  t.results(t.pack(zovur_exists("loose.txt", "raw")), true)
  t.results(t.pack(zovur_getFileInfo("loose.txt")), "loose.txt", 0, 0)
  t.results(t.pack(zovur_exists(".")), true)
  t.results(t.pack(zovur_getFileInfo("..", "raw")), "..", 0, 0)
end)

t.case("a file no source has gives false, or no results at all", function()
  qvhost.takeCalls()
  t.results(t.pack(zovur_exists("missing.bin")), false)
  t.results(t.pack(zovur_getFileInfo("missing.bin")))
  t.results(t.pack(zovur_getFileInfo("missing.bin", "qv2")))
  t.eq(calls(), "qva:missing.bin qv2:missing.bin qva:missing.bin qv2:missing.bin qv2:missing.bin")
end)

t.case("records from each archive", function()
  t.results(t.pack(zovur_getFileInfo("data/both.bin", "qva")), "DATA/BOTH.QVA", 1, 2)
  t.results(t.pack(zovur_getFileInfo("data/both.bin", "qv2")), "DATA/BOTH.QV2", 3, 4)
  t.results(t.pack(zovur_exists("data/late.bin", "qva")), false)
  t.results(t.pack(zovur_exists("data/late.bin", "qv2")), true)
  t.results(t.pack(zovur_getFileInfo("emptyname")), "", -1, -2)
end)

t.case("the keyless search stops at the first source that has the file", function()
  qvhost.takeCalls()
  t.results(t.pack(zovur_getFileInfo("data/both.bin")), "DATA/BOTH.QVA", 1, 2)
  t.eq(calls(), "qva:data/both.bin")
  t.results(t.pack(zovur_exists("data/late.bin")), true)
  t.eq(calls(), "qva:data/late.bin qv2:data/late.bin")
end)

t.case("a loose file shadows an archive entry of the same name", function()
  t.results(t.pack(zovur_getFileInfo("shadow.txt")), "shadow.txt", 0, 0)
  t.eq(calls(), "", "archives asked after a loose hit")
  t.results(t.pack(zovur_getFileInfo("shadow.txt", "qva")), "IN-ARCHIVE", 1, 1)
end)

t.case("archive names match exactly; loose names as the file system does", function()
  for _, name in ipairs({ "DATA/BOTH.BIN", "data\\both.bin", "./data/both.bin", "data//both.bin" }) do
    t.results(t.pack(zovur_exists(name, "qva")), false)
  end
  -- Windows folds case and takes either slash; Linux does neither.
  local windows = qvhost.platform == "windows"
  t.results(t.pack(zovur_exists("LOOSE.TXT", "raw")), windows)
  t.results(t.pack(zovur_exists(".\\loose.txt", "raw")), windows)
  t.results(t.pack(zovur_exists("./loose.txt", "raw")), true)
  if windows then t.results(t.pack(zovur_getFileInfo("LOOSE.TXT")), "LOOSE.TXT", 0, 0) end
end)

t.case("values at the int32 limits", function()
  t.results(t.pack(zovur_getFileInfo("edge")), "EDGE", 2147483647, -2147483648)
end)

t.case("a stored name without a NUL in the buffer comes back cut at 256 bytes", function()
  t.results(t.pack(zovur_getFileInfo("long")), string.rep("L", 256), 7, 8)
  t.results(t.pack(zovur_getFileInfo("full")), string.rep("F", 256), 9, 10)
end)

t.case("names with commas come back whole", function()
  t.results(t.pack(zovur_getFileInfo("a,5,6")), "a,5,6", 0, 0)
  t.results(t.pack(zovur_exists("b,zz")), true)
  t.results(t.pack(zovur_getFileInfo("b,zz")), "b,zz", 0, 0)
  t.results(t.pack(zovur_getFileInfo("commas", "qva")), "a,5,6", 11, 12)
end)

t.case("an over-long loose name is an error; a missing one is not found", function()
  local long = string.rep("n", 300)
  t.results(t.pack(zovur_exists(long, "raw")), false)
  t.results(t.pack(zovur_getFileInfo(long)))
  -- A name of 258 bytes that exists: ./././.../.. resolves to the parent folder. It stays
  -- under the 260 characters Windows allows a path.
  local dots = string.rep("./", 128) .. ".."
  t.checkerr("File name too long: " .. dots, zovur_exists, dots, "raw")
  t.checkerr("File name too long: " .. dots, zovur_getFileInfo, dots)
end)

t.finish()
