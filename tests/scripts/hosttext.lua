package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

local cp = qvhost.codePage()
-- Windows converts every byte string, UTF-8 (65001) included, ill-formed bytes becoming the
-- code page's replacement character; Linux refuses host text that is not UTF-8.
local refuses = qvhost.platform ~= "windows"
local replacement = "\239\191\189"  -- U+FFFD, 65001's replacement character

-- Each name as UTF-8 (what archive entry points receive) and as host text in the code pages
-- that hold it: UTF-8 on Linux, the ANSI code page on Windows.
local cafe = "caf\195\169"
local katakana = "\227\130\171\227\130\191\227\130\171\227\131\138"
local katakana932 = "\131\74\131\94\131\74\131\105"
local names = {
  { utf8 = cafe .. ".txt", [65001] = cafe .. ".txt", [1252] = "caf\233.txt" },
  { utf8 = katakana .. ".txt", [65001] = katakana .. ".txt", [932] = katakana932 .. ".txt" },
}

t.case("non-ASCII loose names are found and given back byte for byte", function()
  for _, n in ipairs(names) do
    local name = n[cp]
    if name then
      t.touch(name)
      t.results(t.pack(zovur_exists(name)), true)
      t.results(t.pack(zovur_exists(name, "raw")), true)
      t.results(t.pack(zovur_getFileInfo(name)), name, 0, 0)
      os.remove(name)
      t.results(t.pack(zovur_exists(name)), false)
    end
  end
end)

if qvhost.platform == "windows" then
  -- GetVersion picks the query: before NT the ANSI one, given the host text as it came.
  t.case("a non-ASCII loose name reaches the attribute query GetVersion picks", function()
    local ansi = qvhost.windowsVersion() >= 2 ^ 31
    for _, n in ipairs(names) do
      local name = n[cp]
      if name then
        t.touch(name)
        qvhost.fileQueries()
        t.results(t.pack(zovur_getFileInfo(name, "raw")), name, 0, 0)
        local expected = ansi and "GetFileAttributesA " .. name or "GetFileAttributesW " .. n.utf8
        t.eq(table.concat(qvhost.fileQueries(), "|"), expected, "the module's file query")
        os.remove(name)
      end
    end
  end)
end

t.case("archive entry points get the name as UTF-8 and answer in host text", function()
  for _, n in ipairs(names) do
    local name = n[cp]
    if name then
      qvhost.addEntry("qva", n.utf8, "IN/" .. n.utf8, 3, 4)
      qvhost.takeCalls()
      t.results(t.pack(zovur_getFileInfo(name, "qva")), "IN/" .. name, 3, 4)
      t.eq(table.concat(qvhost.takeCalls(), " "), "qva:" .. n.utf8, "what the entry point got")
    end
  end
end)

t.case("a stored name outside the code page arrives with its default character", function()
  qvhost.addEntry("qv2", "jp.bin", katakana .. ".BIN", 5, 6)
  local expected = ({ [65001] = katakana, [932] = katakana932, [1252] = "????" })[cp]
  t.results(t.pack(zovur_getFileInfo("jp.bin")), expected .. ".BIN", 5, 6)
end)

-- On Linux host text must be UTF-8; on Windows every byte string converts, ill-formed bytes
-- becoming the code page's replacement character (in 932 a bad lead byte takes the next
-- byte with it).
local notConverted = "Couldn't convert string: Invalid or incomplete multibyte or wide character"

t.case("a script saved in another encoding asks for another name", function()
  qvhost.addEntry("qv2", "textes/" .. cafe .. ".txt", "TEXTES/CAF\195\137.TXT", 7, 8)
  local savedAsUtf8, savedAs1252 = "textes/" .. cafe .. ".txt", "textes/caf\233.txt"
  -- what the entry point is asked for, and what comes back
  local expected = ({
    [65001] = { utf8 = { savedAsUtf8, "TEXTES/CAF\195\137.TXT" },
                cp1252 = not refuses and { "textes/caf" .. replacement .. ".txt" } },
    [1252] = { utf8 = { "textes/caf\195\131\194\169.txt" },
               cp1252 = { savedAsUtf8, "TEXTES/CAF\201.TXT" } },
    [932] = { utf8 = { "textes/caf\239\190\131\239\189\169.txt" },
              cp1252 = { "textes/caf\227\131\187txt" } },
  })[cp]
  for _, saved in ipairs({ { savedAsUtf8, expected.utf8 }, { savedAs1252, expected.cp1252 } }) do
    local name, want = saved[1], saved[2]
    qvhost.takeCalls()
    if not want then
      t.checkerr(notConverted, zovur_getFileInfo, name, "qv2")
      t.checkerr(notConverted, zovur_exists, name)
    elseif want[2] then
      t.results(t.pack(zovur_getFileInfo(name, "qv2")), want[2], 7, 8)
    else
      t.results(t.pack(zovur_getFileInfo(name, "qv2")))
    end
    t.eq(table.concat(qvhost.takeCalls(), " "), want and "qv2:" .. want[1] or "", "asked for")
  end
end)

t.case("a key that is not well formed", function()
  local key = "r\129"  -- in 932 a lead byte with nothing after it
  if refuses then
    t.checkerr(notConverted, zovur_exists, "a.txt", key)
    t.checkerr(notConverted, zovur_getFileInfo, "a.txt", key)
  else
    local shown = ({ [1252] = key, [932] = "r\129\69", [65001] = "r" .. replacement })[cp]
    t.checkerr("Unknown Key: " .. shown, zovur_exists, "a.txt", key)
  end
end)

t.case("a stored name that is not well formed, or a buffer left unwritten", function()
  -- Stored names that are not UTF-8 reach the module as given: bytes the host wrote.
  qvhost.addEntry("qva", "ill.bin", "x\129", 1, 2)
  qvhost.addEntry("qva", "unwritten.bin", string.rep("\255", 257), 3, 4)
  for _, name in ipairs({ "ill.bin", "unwritten.bin" }) do
    t.results(t.pack(zovur_exists(name)), true)
  end
  if refuses then
    t.checkerr(notConverted, zovur_getFileInfo, "ill.bin")
    t.checkerr(notConverted, zovur_getFileInfo, "unwritten.bin")
  else
    local ill = { [1252] = "x\129", [932] = "x\129\69", [65001] = "x" .. replacement }
    t.results(t.pack(zovur_getFileInfo("ill.bin")), ill[cp], 1, 2)
    -- In 65001 each byte becomes a replacement character of three bytes: 768 in all.
    local unwritten = cp == 65001 and replacement:rep(256) or string.rep("\255", 256)
    t.results(t.pack(zovur_getFileInfo("unwritten.bin")), unwritten, 3, 4)
  end
end)

t.case("a stored name cut at 256 bytes inside a character", function()
  -- One ASCII byte, then characters of two bytes (UTF-8, 932): the cut keeps a lead byte alone.
  local char = ({ [65001] = "\195\169", [1252] = "\195\169", [932] = "\227\130\171" })[cp]
  qvhost.addEntry("qva", "split.bin", "a" .. char:rep(300), 5, 6)
  t.results(t.pack(zovur_exists("split.bin")), true)
  if refuses then
    t.checkerr(notConverted, zovur_getFileInfo, "split.bin")
  else
    -- 1252 holds the character in one byte, so nothing is split; 932 and 65001 read the lone
    -- lead byte as their replacement character.
    local expected = ({ [1252] = "a" .. ("\233"):rep(255),
                        [932] = "a" .. ("\131\74"):rep(127) .. "\129\69",
                        [65001] = "a" .. ("\195\169"):rep(127) .. replacement })[cp]
    t.results(t.pack(zovur_getFileInfo("split.bin")), expected, 5, 6)
  end
end)
t.case("a message reaches the script whole up to 4,096 bytes, and is cut at a character's end", function()
  -- A character of one, two or three bytes of host text: "é" in 1252, "カ" in 932 and 65001.
  local unit = ({ [1252] = "\233", [932] = "\131\74", [65001] = "\227\130\171" })[cp]
  local prefix = "Unknown Key: "
  local fits = unit:rep(math.floor((4096 - #prefix) / #unit))
  t.checkerr(prefix .. fits, zovur_exists, "a.txt", fits)
  t.checkerr(prefix .. fits, zovur_getFileInfo, "a.txt", fits .. unit:rep(1000))
end)

-- Roman numeral one (U+2160) has two encodings in 932: 87 54 and FA 4A, and converting it back
-- gives 87 54. A name comes back in the bytes it came in, whichever they were.
if cp == 932 then
  t.case("a character with two encodings comes back as it was given", function()
    local twice = { "\135\84", "\250\74" }
    for _, one in ipairs(twice) do
      qvhost.addEntry("qva", "two" .. #one .. one:byte() .. ".bin", "R" .. one .. ".BIN", 1, 2)
      t.results(t.pack(zovur_getFileInfo("two" .. #one .. one:byte() .. ".bin", "qva")),
                "R" .. one .. ".BIN", 1, 2)
      qvhost.takeCalls()
      t.results(t.pack(zovur_exists(one .. ".bin", "qva")), false)
      t.eq(table.concat(qvhost.takeCalls(), " "), "qva:\226\133\160.bin", "asked as UTF-8")
    end
    t.touch(twice[2] .. ".txt")
    for _, one in ipairs(twice) do
      t.results(t.pack(zovur_getFileInfo(one .. ".txt", "raw")), one .. ".txt", 0, 0)
      t.results(t.pack(zovur_getFileInfo(one .. ".txt")), one .. ".txt", 0, 0)
    end
    os.remove(twice[2] .. ".txt")
  end)
end

-- Windows folds "x\.." away before it looks at the disk, so such a name can be longer than
-- any one file name while its UTF-16 stays within the 260 characters a path may have.
if cp == 932 then
  t.case("the 256-byte bound counts host text, not UTF-8", function()
    t.touch("f.txt")
    local hops = katakana932 .. "/../"  -- 12 bytes of host text, 20 of UTF-8
    local fits = hops:rep(20) .. "f.txt"  -- 245 bytes of host text
    t.results(t.pack(zovur_getFileInfo(fits, "raw")), fits, 0, 0)
    local over = hops:rep(21) .. "f.txt"  -- 257 bytes
    t.checkerr("File name too long: " .. over, zovur_getFileInfo, over, "raw")
    os.remove("f.txt")
  end)
end

t.finish()
