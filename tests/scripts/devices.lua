package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

local windows = qvhost.platform == "windows"

-- Names that open a device on Windows, in whatever folder they are asked; "../" and the
-- scripts folder are folders that exist, so that only the device name decides.
local deviceNames = {
  "nul", "NUL", "con", "prn", "aux", "Aux", "com1", "COM9", "lpt1", "LPT9",
  "com1.bin", "nul.txt", "Nul.tar.gz", "con .txt", "nul.", "aux...", "nul ", "prn . .",
  "nul:", "../aux.wav", arg[1] .. "/com1.bin", "../lpt3.log",
  "CONIN$", "conout$", "CLOCK$", "Clock$.txt", "conin$ .log", "conout$.", "../conin$",
}
-- Names that only look like one; each is made on disk and must be found.
local ordinaryNames = { "console.txt", "nullable", "com10", "lpt", "auxiliary.wav", "con_x",
                        "prn2.txt", "xnul", "a.nul", "com.1", "conin", "conout", "clock",
                        "conout$2", "clock$$", "xconin$" }

t.case("a device name is no loose file", function()
  for _, name in ipairs(deviceNames) do
    t.results(t.pack(zovur_exists(name)), false)
    t.results(t.pack(zovur_exists(name, "raw")), false)
    t.results(t.pack(zovur_getFileInfo(name)))
  end
end)

t.case("a device name hides no archive entry of that name", function()
  qvhost.addEntry("qva", "../aux.wav", "SOUND/AUX.WAV", 7, 8)
  qvhost.addEntry("qv2", "nul", "NUL.DAT", 9, 10)
  t.results(t.pack(zovur_getFileInfo("../aux.wav")), "SOUND/AUX.WAV", 7, 8)
  t.results(t.pack(zovur_getFileInfo("nul")), "NUL.DAT", 9, 10)
  t.results(t.pack(zovur_exists("nul")), true)
  qvhost.clearEntries()
end)

t.case("names that only look like devices are files like any other", function()
  for _, name in ipairs(ordinaryNames) do
    t.touch(name)
    t.results(t.pack(zovur_exists(name)), true)
    t.results(t.pack(zovur_getFileInfo(name, "raw")), name, 0, 0)
    os.remove(name)
  end
end)

-- A real file of a device's name: Windows reaches it by a path that skips the device names.
local function realFileName(name)
  if not windows then return name end
  return "\\\\?\\" .. qvhost.currentDirectory() .. "\\" .. name
end

t.case("a real file with a device's name still counts", function()
  for _, name in ipairs({ "aux.wav", "nul.txt", "com1", "CONIN$", "conout$.log" }) do
    local path = realFileName(name)
    t.touch(path)
    t.results(t.pack(zovur_exists(path)), true)
    t.results(t.pack(zovur_getFileInfo(path, "raw")), path, 0, 0)
    if windows then
      -- By its plain name, the device still answers.
      t.results(t.pack(zovur_exists(name)), false)
    end
    os.remove(path)
    t.results(t.pack(zovur_exists(path)), false)
  end
end)

if windows then
  -- The module's own file queries, as it makes them: GetVersion picks the wide or ANSI form.
  local suffix = qvhost.windowsVersion() < 2 ^ 31 and "W " or "A "
  local attributes, open = "GetFileAttributes" .. suffix, "CreateFile" .. suffix

  t.case("an ordinary name costs one attribute query; only a device name is opened", function()
    t.touch("plain.txt")
    qvhost.fileQueries()
    t.results(t.pack(zovur_exists("plain.txt", "raw")), true)
    t.eq(table.concat(qvhost.fileQueries(), "|"), attributes .. "plain.txt")
    t.results(t.pack(zovur_exists("missing.txt", "raw")), false)
    t.eq(table.concat(qvhost.fileQueries(), "|"), attributes .. "missing.txt")
    t.results(t.pack(zovur_exists("nul.txt", "raw")), false)
    t.eq(table.concat(qvhost.fileQueries(), "|"), attributes .. "nul.txt|" .. open .. "nul.txt")
    -- A name of the clock device costs an open too, and a file on disk of that name counts.
    t.touch("clock$.dat")
    t.results(t.pack(zovur_exists("clock$.dat", "raw")), true)
    t.eq(table.concat(qvhost.fileQueries(), "|"),
         attributes .. "clock$.dat|" .. open .. "clock$.dat")
    os.remove("plain.txt")
    os.remove("clock$.dat")
  end)
end

t.finish()
