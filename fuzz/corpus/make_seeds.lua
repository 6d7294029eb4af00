-- Writes the seed corpora: lua5.1 make_seeds.lua (run in this folder).
local function write(dir, name, bytes)
  local f = assert(io.open(dir .. "/" .. name, "wb"))
  f:write(bytes)
  f:close()
end

local function u32(v)
  v = v % 4294967296
  local out = {}
  for _ = 1, 4 do
    out[#out + 1] = string.char(v % 256)
    v = math.floor(v / 256)
  end
  return table.concat(out)
end

local function text(s)
  return string.char(#s % 256, math.floor(#s / 256)) .. s
end

-- int_reader: the pieces at and around the rule's limits
local pieces = { "0", "2147483647", "-2147483648", "2147483648", "-2147483649",
  "-21474836480", "123456789x", "999999999999x", "+", "-", "", "00000000001", " 1",
  "1.5", "+-1", "+7" }
for i, p in ipairs(pieces) do write("int_reader", string.format("%02d", i), p) end
-- a piece with a NUL inside: the failure names the whole piece, NUL and all
write("int_reader", "inner_nul", "\1\0\127\255\232\85\149\217\52\55")

-- record_text: names with commas and values (the last 8 bytes give the two values)
local records = { "name", "a,5,6", "x,y", "", ",,", "data/credits, english.txt",
  "caf\195\169,1" }
for i, r in ipairs(records) do
  write("record_text", string.format("%02d", i), r .. "\255\255\255\127\0\0\0\128")
end

-- host_text: well-formed and ill-formed UTF-8, an inner NUL (the first byte picks a length)
local hosts = { "plain.txt", "caf\195\169", "\227\131\134\227\130\185\227\131\136",
  "\240\159\152\128", "\255\254", "\192\175", "\237\160\128", "\244\144\128\128",
  "ab\0cd\195\169", "\195" }
for i, h in ipairs(hosts) do write("host_text", string.format("%02d", i), h .. "\4" .. h) end

-- calls: see calls.cpp for the layout
local function call(getFileInfo, argc) return string.char((getFileInfo and 1 or 0) + 2 * argc) end
local function entry(flags, name, stored, v1, v2)
  return string.char(flags) .. text(name) .. text(stored) .. u32(v1) .. u32(v2)
end
local none = "\0"
local NUMBER12 = "\2" .. "\0\0\0\0\0\0\40\64"
local calls = {
  loose = call(false, 1) .. none .. "\5\0",
  loose_commas = call(true, 1) .. none .. "\5\1",
  loose_too_long = call(true, 1) .. none .. "\5\8",
  loose_fits = call(true, 2) .. none .. "\5\7\4\0",
  archive_extremes = call(true, 1) .. "\1" .. entry(0, "data/x.txt", "x, y,1,2", -2147483648, 2147483647) .. "\6\0",
  stored_no_nul = call(true, 2) .. "\1" .. entry(1, "long", string.rep("s", 300), 1, 2) .. "\6\0\4\2",
  stored_unwritten = call(true, 1) .. "\1" .. entry(2, "n", "", 5, 6) .. "\6\0",
  stored_ill_formed = call(true, 2) .. "\1" .. entry(4, "n", "\195", 0, 0) .. "\6\0\4\1",
  found_zero = call(false, 1) .. "\1" .. entry(12, "n", "n", 0, 0) .. "\6\0",
  no_arguments = call(false, 0) .. none,
  three_arguments = call(true, 3) .. none .. "\3" .. text("a") .. "\4\0\2" .. u32(0) .. u32(0),
  table_argument = call(true, 1) .. none .. "\7",
  bad_key = call(false, 2) .. none .. "\3" .. text("x") .. "\4\3",
  ill_formed_name = call(true, 1) .. none .. "\3" .. text("\255"),
  number_name = call(true, 2) .. none .. NUMBER12 .. "\4\0",
  nil_key = call(false, 2) .. none .. "\5\3\0",
}
for name, bytes in pairs(calls) do write("calls", name, bytes) end
