// The Rust jieba as a yardstick: loads the dictionary and the texts, one a line, says "ready", then cuts every text
// once for each line "cut" that it reads, and answers with the seconds taken and the number of words.
//
//   node jieba.js DICTIONARY TEXTS
"use strict";
const fs = require("fs");
const readline = require("readline");

let Jieba;
try {
  ({ Jieba } = require("@node-rs/jieba"));
} catch (error) {
  console.log("@node-rs/jieba is not installed");
  process.exit(1);
}

const [dictionary, texts] = process.argv.slice(2);
const jieba = Jieba.withDict(fs.readFileSync(dictionary));
const records = fs.readFileSync(texts, "utf8").split("\n").filter((line) => line.length > 0);

function cutAll() {
  const start = process.hrtime.bigint();
  let words = 0;
  for (const record of records) words += jieba.cut(record, false).length;
  return [Number(process.hrtime.bigint() - start) / 1e9, words];
}

console.log("ready");
readline.createInterface({ input: process.stdin }).on("line", (line) => {
  if (line !== "cut") return;
  const [seconds, words] = cutAll();
  console.log(`${seconds} ${words}`);
});
