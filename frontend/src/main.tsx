import "./styles/app.css";
import "./styles/pressed.css";
import { mountApp } from "./Root";

mountApp();
