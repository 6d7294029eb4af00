-- The stand-in host's own behaviour: its command line, how it prints a script's error, how it
-- loads the module and how it reads index files. Run by a plain lua5.1, which starts the host:
--   lua5.1 host_cli.lua SCRIPTS_DIR WORK_DIR PLATFORM MODULE BRIDGE HOST_COMMAND...
-- PLATFORM is linux or windows; HOST_COMMAND may start with a runner (wine).
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

local work, platform, module, bridge = arg[2], arg[3], arg[4], arg[5]
local host = {}
for i = 6, #arg do host[#host + 1] = arg[i] end
local ext = platform == "windows" and ".dll" or ".so"

local function shellQuote(s) return "'" .. s:gsub("'", "'\\''") .. "'" end

local function write(name, bytes)
  local f = assert(io.open(work .. "/" .. name, "wb"))
  f:write(bytes)
  f:close()
end

local function read(name)
  local f = assert(io.open(work .. "/" .. name, "rb"))
  local bytes = f:read("*a")
  f:close()
  return (bytes:gsub("\r\n", "\n"))
end

-- Runs the host in the work folder; gives its exit code, standard output and standard error.
local function run(args, stdin)
  local words = {}
  for _, w in ipairs(host) do words[#words + 1] = shellQuote(w) end
  for _, w in ipairs(args) do words[#words + 1] = shellQuote(w) end
  if stdin then write("stdin.txt", stdin) end
  local command = string.format("cd %s && %s <%s >out.txt 2>err.txt", shellQuote(work),
                                table.concat(words, " "), stdin and "stdin.txt" or "/dev/null")
  local status = os.execute(command)
  return math.floor(status / 256), read("out.txt"), read("err.txt")
end

local function firstLine(text) return text:match("^[^\n]*") end

local usage = "usage: qvhost [--module PATH] [--qva INDEX]... [--qv2 INDEX]... SCRIPT [ARG]...\n"

t.case("help, and mistakes on the command line", function()
  for _, option in ipairs({ "-h", "--help" }) do
    local rc, out, err = run({ option, "never-read.lua" })
    t.eq(rc, 0, option .. " exit code")
    t.eq(out:sub(1, #usage), usage, option .. " output")
    t.eq(err, "", option .. " errors")
  end
  for _, c in ipairs({
    { {}, "qvhost: no script given\n" },
    { { "--bogus", "x.lua" }, "qvhost: unknown option --bogus\n" },
    { { "-x", "x.lua" }, "qvhost: unknown option -x\n" },
    { { "--qva" }, "qvhost: --qva needs a value\n" },
  }) do
    local rc, out, err = run(c[1])
    t.eq(rc, 2, "exit code of " .. table.concat(c[1], " "))
    t.eq(out, "", "output")
    t.eq(err, c[2] .. usage, "errors")
  end
  -- After "--" a name that looks like an option is the script.
  local rc, _, err = run({ "--", "-h" })
  t.eq(rc, 1, "exit code of -- -h")
  t.eq(firstLine(err), "qvhost: cannot open -h: No such file or directory", "-- -h")
end)

t.case("an error value prints as Lua's tostring shows it", function()
  for _, c in ipairs({
    { 'error("plain", 0)', "^qvhost: plain$" },
    { "error(12, 0)", "^qvhost: 12$" },
    { "error({code = 1})", "^qvhost: table: %w+$" },
    { 'error(setmetatable({}, {__tostring = function() return "shown" end}))', "^qvhost: shown$" },
    { "error()", "^qvhost: nil$" },
    { "error(true)", "^qvhost: true$" },
    { "error(print)", "^qvhost: function: %w+$" },
    { 'error(setmetatable({}, {__tostring = function() error("no") end}))',
      "^qvhost: %(error object is a table value%)$" },
  }) do
    write("raise.lua", c[1])
    local rc, _, err = run({ "raise.lua" })
    t.eq(rc, 1, "exit code of " .. c[1])
    local line = firstLine(err)
    if not line:find(c[2]) then t.eq(line, c[2], c[1]) end
  end
end)

t.case("scripts get arg and ... as the lua interpreter gives them", function()
  write("empty.qva", "")
  write("args.lua", [[
    local shown = { "n=" .. select("#", ...) }
    for i = 1, select("#", ...) do shown[#shown + 1] = "[" .. select(i, ...) .. "]" end
    for i = -2, #arg do shown[#shown + 1] = i .. "=" .. arg[i] end
    shown[#shown + 1] = tostring(arg[-3]):find("qvhost") and "host" or "no host"
    shown[#shown + 1] = tostring(arg[-4])
    io.write(table.concat(shown, " "))
  ]])
  local rc, out, err = run({ "--qva", "empty.qva", "args.lua", "a", "", "b c" })
  t.eq(rc, 0, "exit code")
  t.eq(err, "", "errors")
  t.eq(out, "n=3 [a] [] [b c] -2=--qva -1=empty.qva 0=args.lua 1=a 2= 3=b c host nil")
  rc, out = run({ "-", "x", "y" }, "io.write(table.concat({...}, '+'), ' ', arg[0])")
  t.eq(rc, 0, "exit code with the script on standard input")
  t.eq(out, "x+y -", "a script on standard input")
end)

t.case("--module takes a path, relative or absolute; load failures say why", function()
  write("version.lua", "io.write(zovur_version(), ' ', qvhost.modulePath)")
  os.execute("cp " .. shellQuote(module) .. " " .. shellQuote(work .. "/myzovur" .. ext))
  local rc, out, err = run({ "--module", "myzovur" .. ext, "version.lua" })
  t.eq(err, "", "errors")
  t.eq(rc, 0, "exit code")
  local version, path = out:match("^(%S+) (.*)$")
  t.eq(version, "0.2.0", "the module answers")
  local absolute = platform == "windows" and "^%a:\\.*myzovur%.dll$" or "^/.*/myzovur%.so$"
  if not (path or ""):find(absolute) then t.eq(path, absolute, "the path made absolute") end

  rc, out, err = run({ "--module", "nothere" .. ext, "version.lua" })
  t.eq(rc, 2, "exit code of a missing module")
  local text = err:match("^qvhost: cannot load .-nothere%" .. ext .. ": (.*)\n$")
  local expected = platform == "windows" and "^%a.* %(error 126%)$"
                   or "^cannot open shared object file: No such file or directory$"
  if not (text or ""):find(expected) then t.eq(err, expected, "missing module") end

  os.execute("cp " .. shellQuote(bridge) .. " " .. shellQuote(work .. "/notzovur" .. ext))
  rc, out, err = run({ "--module", "notzovur" .. ext, "version.lua" })
  t.eq(rc, 2, "exit code of a library without the loader entry")
  text = err:match("^qvhost: .-notzovur%" .. ext .. " has no luaopen_zovur: (.*)\n$")
  expected = platform == "windows" and "^%a.* %(error 127%)$" or "^undefined symbol: luaopen_zovur$"
  if not (text or ""):find(expected) then t.eq(err, expected, "no loader entry") end
end)

t.case("paths with a space and a letter outside the code page", function()
  -- λ is outside code page 1252, the one the Windows run has.
  local dir = "λ x"
  os.execute("mkdir -p " .. shellQuote(work .. "/" .. dir))
  os.execute("cp " .. shellQuote(module) .. " " .. shellQuote(work .. "/" .. dir .. "/zovur" .. ext))
  write(dir .. "/entries.qva", "a.bin|A.BIN|1|2\n")
  -- The folder reaches the script as a path that the script's own file calls open.
  write(dir .. "/paths.lua", [[
    assert(io.open(arg[1] .. "/entries.qva", "rb")):close()
    io.write(zovur_version(), " ", table.concat({zovur_getFileInfo("a.bin", "qva")}, " "))
  ]])
  local rc, out, err = run({ "--module", dir .. "/zovur" .. ext, "--qva", dir .. "/entries.qva",
                             dir .. "/paths.lua", dir })
  t.eq(err, "", "errors")
  t.eq(rc, 0, "exit code")
  t.eq(out, "0.2.0 A.BIN 1 2", "module, index file and script in that folder")
  -- The host's own messages show such a path as it is, in UTF-8.
  for _, c in ipairs({
    { { "--qva", dir .. "/none.qva", "x.lua" }, 2,
      "qvhost: " .. dir .. "/none.qva: cannot open the index file: No such file or directory\n" },
    { { dir .. "/none.lua" }, 1,
      "qvhost: cannot open " .. dir .. "/none.lua: No such file or directory\n" },
  }) do
    rc, out, err = run(c[1])
    t.eq(err, c[3], table.concat(c[1], " "))
    t.eq(rc, c[2], "exit code of " .. table.concat(c[1], " "))
  end
  rc, out, err = run({ "--module", dir .. "/nothere" .. ext, "x.lua" })
  t.eq(rc, 2, "exit code of a missing module")
  if not err:find("[/\\]" .. dir .. "[/\\]nothere%" .. ext .. ": ") then
    t.eq(err, "a message naming " .. dir, "missing module")
  end
end)

-- Each case: the index file's bytes, then "" when it loads (a.bin is then an entry with the
-- stored name A.BIN and the values 1 and 2), or the host's whole error message.
local entry = "a.bin|A.BIN|1|2\n"
local indexCases = {
  { "plain", entry, "" },
  { "byte-order mark", "\239\187\191" .. entry, "" },
  { "byte-order mark before a comment", "\239\187\191# note\n" .. entry, "" },
  { "comments and blank lines, indented", "  # note\n\t# note\n \t \n\n\r\n" .. entry, "" },
  { "CRLF line ends", "# note\r\n" .. entry:gsub("\n", "\r\n"), "" },
  { "UTF-16", "\255\254a\0|\0", "x.qva: is UTF-16 text; index files are UTF-8" },
  { "three fields", "# note\na.bin|A.BIN|1\n",
    "x.qva:2: expected 4 fields separated by '|' (name|stored name|value1|value2), found 3: "
    .. '"a.bin|A.BIN|1"' },
  { "five fields", "a.bin|A.BIN|1|2|3\n",
    "x.qva:1: expected 4 fields separated by '|' (name|stored name|value1|value2), found 5: "
    .. '"a.bin|A.BIN|1|2|3"' },
  { "empty name", "|A.BIN|1|2\n", 'x.qva:1: the name asked for is empty: ""' },
  { "name not UTF-8", "\255a.bin|A.BIN|1|2\n",
    'x.qva:1: the name asked for is not UTF-8: "\\xFFa.bin"' },
  { "overlong UTF-8", "\192\175|A.BIN|1|2\n", 'x.qva:1: the name asked for is not UTF-8: "\\xC0\\xAF"' },
  { "stored name not UTF-8", "a.bin|caf\233|1|2\n",
    'x.qva:1: the stored name is not UTF-8: "caf\\xE9"' },
  { "spaces around a value", "a.bin|A.BIN| 1 |2\n", 'x.qva:1: value1 is not a 32-bit integer: " 1 "' },
  { "a letter in a value", "a.bin|A.BIN|12x|2\n", 'x.qva:1: value1 is not a 32-bit integer: "12x"' },
  { "value out of range", "a.bin|A.BIN|1|2147483648\n",
    'x.qva:1: value2 is not a 32-bit integer: "2147483648"' },
  { "a tab after a value", "a.bin|A.BIN|1|2\t\n", 'x.qva:1: value2 is not a 32-bit integer: "2\\x09"' },
  { "duplicate name", entry .. "b.bin|B|3|4\n" .. entry,
    'x.qva:3: the name asked for is already listed at x.qva:1: "a.bin"' },
}

t.case("index files: what loads and what is refused, with file, line and field", function()
  write("lookup.lua", "io.write(table.concat({zovur_getFileInfo('a.bin', 'qva')}, ' '))")
  for _, c in ipairs(indexCases) do
    write("x.qva", c[2])
    local rc, out, err = run({ "--qva", "x.qva", "lookup.lua" })
    if c[3] == "" then
      t.eq(err, "", c[1] .. ": errors")
      t.eq(out, "A.BIN 1 2", c[1] .. ": the entry")
      t.eq(rc, 0, c[1] .. ": exit code")
    else
      t.eq(err, "qvhost: " .. c[3] .. "\n", c[1])
      t.eq(rc, 2, c[1] .. ": exit code")
    end
  end
end)

t.case("index files: duplicates across files, folders, missing files", function()
  write("one.qva", "b.bin|B|3|4\n" .. entry)
  write("two.qva", "# patch\n" .. entry)
  write("lookup.lua", "io.write(table.concat({zovur_getFileInfo('a.bin')}, ' '))")
  local rc, out, err = run({ "--qva", "one.qva", "--qva", "two.qva", "lookup.lua" })
  t.eq(err, 'qvhost: two.qva:2: the name asked for is already listed at one.qva:2: "a.bin"\n',
       "the same name in two indexes of one kind")
  t.eq(rc, 2, "exit code")
  rc, out, err = run({ "--qva", "one.qva", "--qv2", "two.qva", "lookup.lua" })
  t.eq(err, "", "the same name in both kinds")
  t.eq(out, "A.BIN 1 2", "the first kind answers")
  for _, c in ipairs({
    { ".", "qvhost: .: is a folder, not an index file\n" },
    { "none.qva", "qvhost: none.qva: cannot open the index file: No such file or directory\n" },
  }) do
    rc, out, err = run({ "--qv2", c[1], "lookup.lua" })
    t.eq(err, c[2], c[1])
    t.eq(rc, 2, c[1] .. ": exit code")
  end
end)

t.finish()
