import "./styles/app.css";
import { mountApp } from "./Root";

mountApp();
