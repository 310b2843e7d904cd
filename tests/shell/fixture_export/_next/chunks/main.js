self.chunks.push("main");
