-- What the zovur module gives a script. scripts/demo.sh builds and runs it; run it again from
-- this folder as (after the build of docs/building.md, the host is ../build/qvhost):
--   ../build-demo/qvhost --qva base.qva --qv2 patch.qv2 demo.lua

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

-- Prints a call and what it gave back (or the script error it raised).
local function try(label, f, ...)
  local results = { pcall(f, ...) }
  local ok = table.remove(results, 1)
  local shown = {}
  for i = 1, table.maxn(results) do shown[i] = show(results[i]) end
  local text
  if not ok then
    text = "error: " .. tostring(results[1])
  elseif #shown == 0 then
    text = "(no results)"
  else
    text = table.concat(shown, ", ")
  end
  print(string.format("  %-52s -> %s", label, text))
end

print("zovur " .. zovur_version() .. " in the stand-in host")
print()

print("Does a file exist? Loose files on disk are tried first, then the qva and qv2 archives.")
try('zovur_exists("data/readme.txt")', zovur_exists, "data/readme.txt")
try('zovur_exists("data/maps/field03.map")', zovur_exists, "data/maps/field03.map")
try('zovur_exists("data/maps/field99.map")', zovur_exists, "data/maps/field99.map")
try('zovur_exists("data")  -- a folder counts', zovur_exists, "data")
print()

print("A file's record: the name its source reports, and two numbers.")
try('zovur_getFileInfo("data/music/title.ogg")', zovur_getFileInfo, "data/music/title.ogg")
try('zovur_getFileInfo("data/maps/field03.map")', zovur_getFileInfo, "data/maps/field03.map")
try('zovur_getFileInfo("data/limits.bin")', zovur_getFileInfo, "data/limits.bin")
try('zovur_getFileInfo("data/maps/field99.map")', zovur_getFileInfo, "data/maps/field99.map")
try('zovur_getFileInfo("data/credits, english.txt")', zovur_getFileInfo, "data/credits, english.txt")
print()

print("A loose file shadows an archive entry of the same name.")
try('zovur_getFileInfo("data/maps/field01.map")', zovur_getFileInfo, "data/maps/field01.map")
try('zovur_getFileInfo("data/maps/field01.map", "qva")', zovur_getFileInfo, "data/maps/field01.map", "qva")
print()

print("Asking one source by its key: \"raw\" (disk), \"qva\" or \"qv2\".")
try('zovur_exists("data/maps/field02.map", "raw")', zovur_exists, "data/maps/field02.map", "raw")
try('zovur_getFileInfo("data/maps/field02.map", "qva")', zovur_getFileInfo, "data/maps/field02.map", "qva")
try('zovur_getFileInfo("data/maps/field02.map", "qv2")', zovur_getFileInfo, "data/maps/field02.map", "qv2")
print()

print("Mistakes end in a script error; pcall catches it.")
try('zovur_exists("data/readme.txt", "zip")', zovur_exists, "data/readme.txt", "zip")
try('zovur_exists("data/readme.txt", "RAW")', zovur_exists, "data/readme.txt", "RAW")
try("zovur_exists()", zovur_exists)
try("zovur_getFileInfo({})", zovur_getFileInfo, {})
-- A nil key is a key: it is passed, and is no string.
try('zovur_exists("data/readme.txt", nil)', zovur_exists, "data/readme.txt", nil)
-- A path that exists, but is longer than the 256 bytes a name may have.
try('zovur_exists(("./"):rep(130) .. "data/readme.txt")', zovur_exists,
    ("./"):rep(130) .. "data/readme.txt")
-- Text that is not in the host's encoding (UTF-8 on Linux; any bytes convert on Windows).
try('zovur_exists("caf\\233.txt")', zovur_exists, "caf\233.txt")

local ok, message = pcall(zovur_exists, "data/readme.txt", "zip")
if not ok then print("\nA script can catch and report it: " .. message) end
